#pragma once
// The peer id held by a stored recovery-phrase file or identity-key file, whatever its name
// (the current identity files or their backups). Every failure gives nothing.
#include <filesystem>
#include <optional>

#include "core/platform/data_protection.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

/// Outer nothing: the file cannot be read; inner nothing: it reads but holds no valid phrase.
std::optional<std::optional<p2p::PeerId>> peer_of_phrase_file(const std::filesystem::path& file, const DataProtection& protection);

std::optional<p2p::PeerId> peer_of_key_file(const std::filesystem::path& file, const DataProtection& protection);

}  // namespace corvetail::core
