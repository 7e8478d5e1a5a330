#pragma once
// The stored text form of a group key: 64 hexadecimal characters.
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/body_encryption.hpp"

namespace corvetail::core {

/// Surrounding white space trimmed, hex digits in either case, exactly 32 bytes.
std::optional<GroupKeyBytes> parse_group_key(std::string_view key_hex);

/// 64 lower-case hex characters.
std::string group_key_text(const GroupKeyBytes& key);

}  // namespace corvetail::core
