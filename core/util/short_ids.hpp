#pragma once
// Short forms of ids for log lines.
#include <string>
#include <string_view>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

/// The last 8 characters of the peer id's text (the whole text when shorter).
std::string peer_short(const p2p::PeerId& peer);

/// A media id (content id): its first 16 characters.
std::string_view media_id_short(std::string_view media_id);

/// Any other id: kept whole up to 16 bytes, else its first 8 and last 6 characters
/// joined by "...".
std::string id_short(std::string_view id);

}  // namespace corvetail::core
