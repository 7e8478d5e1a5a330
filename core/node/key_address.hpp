#pragma once
// Two small readings the application shares: the text address of a 32-byte public key
// and an optional setting text read as an unsigned number.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::core {

/// URL-safe base64 (no padding) of the first 24 bytes of SHA-256(key): 32 characters.
std::string sha256_base64_of_key(const std::array<std::uint8_t, 32>& key);

/// A decimal number with an optional leading "+", white space around it ignored; absent
/// for no text, anything else, or a value beyond 64 bits.
std::optional<std::uint64_t> parse_optional_u64(std::optional<std::string_view> text);

}  // namespace corvetail::core
