#pragma once
// Short forms of ids in log lines: an id's first bytes; in the swarm task's lines message, group
// and peer texts are cut to 8 bytes, content ids to 16, and a peer id reads as its head and
// tail; and the budget of the connection lines.
#include <string>
#include <string_view>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

/// The first `bytes` of an id for log lines.
std::string short_id(std::string_view id, std::size_t bytes = 8);

}  // namespace corvetail::app

namespace corvetail::app::swarm_task {

/// Lines per minute of each kind of connection line (opened, closed, failed): more than the
/// p2p::LogBudget default, so that the start of a busy node is still seen whole, yet bounded,
/// since peers open and close connections at will.
inline constexpr int kConnectionLogLines = 128;

/// At most `max_bytes` of `text`, cut back to the last whole UTF-8 character.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

/// The base58 text whole when it has at most 16 characters, else "<first 8>...<last 6>".
std::string peer_id_short(const p2p::PeerId& peer);

}  // namespace corvetail::app::swarm_task
