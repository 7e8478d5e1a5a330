#pragma once
// The author of a media object as a peer to ask first, read from the interface's text.
#include <optional>
#include <string_view>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

/// None for no text or an empty one, for the node's own id, and for a text that is no peer id
/// (logged under `tag` with the first 16 bytes of `cid` and the text's length).
std::optional<p2p::PeerId> author_hint(const std::optional<std::string>& author, const p2p::PeerId& own,
                                       std::string_view cid, std::string_view tag);

}  // namespace corvetail::app
