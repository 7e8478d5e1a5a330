#pragma once
// Ids and records of new groups.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/group.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

/// 32 lower-case hex characters: the first 16 bytes of SHA-256 over the name's UTF-8 bytes,
/// the creator's peer id bytes and `unix_nanos` as a signed 64-bit little-endian integer.
std::string group_id_at(std::string_view name, const p2p::PeerId& creator, std::int64_t unix_nanos);

/// A new group with one member and its own topic, carrying the instant and name its id was made
/// from.
Group new_group(std::string name, std::string description, std::vector<std::string> tags, const p2p::PeerId& creator,
                std::string creator_name);

}  // namespace corvetail::core
