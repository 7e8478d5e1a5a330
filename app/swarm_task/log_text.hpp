#pragma once
// Short forms of ids in the swarm task's log lines: message, group and peer texts are cut to 8
// bytes, content ids to 16, and a peer id reads as its head and tail.
#include <string>
#include <string_view>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// At most `max_bytes` of `text`, cut back to the last whole UTF-8 character.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

/// The base58 text whole when it has at most 16 characters, else "<first 8>...<last 6>".
std::string peer_id_short(const p2p::PeerId& peer);

}  // namespace corvetail::app::swarm_task
