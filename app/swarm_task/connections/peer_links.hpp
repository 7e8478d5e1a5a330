#pragma once
// Per connected peer, its open connections: each with a label ("DIRECT:" or "RELAY:" and the
// remote address) and the instant it opened. Filled and emptied by the connection events; read
// to tell how a peer is reached and to prune duplicate connections.
//
// Two nodes often hold several connections to each other (both dialled at once, a direct link
// found after a relayed one). The pruning keeps the best: a direct LAN link over a direct public
// one over a relayed one; connections younger than a grace period are left alone, and the two
// ends wait different grace periods so that they do not both close at once.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/swarm/connection_id.hpp"

namespace corvetail::app::swarm_task {

struct LinkEntry {
  std::string label;
  p2p::Instant established_at{};
  /// When the pruning first left it open because it carried streams.
  std::optional<p2p::Instant> prune_deferred_at{};
};

/// How long the pruning leaves a surplus connection open for its streams to end. Long-lived
/// streams (the group messages' own) never end, so the wait is bounded.
inline constexpr auto kPruneStreamWait = std::chrono::seconds(30);

using PeerConnectionTable = std::map<p2p::ConnectionId, LinkEntry>;
using PeerLinks = std::unordered_map<p2p::PeerId, PeerConnectionTable>;

/// "RELAY" for a remote address through a relay, under 5 bytes, or not beginning with /ip4/ or
/// /ip6/ (a DNS host included); "DIRECT" otherwise.
std::string_view connection_kind(std::string_view remote_address);
/// "<kind>:<remote address>".
std::string connection_label(std::string_view remote_address);

/// None without a table; else whether some link is direct.
std::optional<bool> has_direct_link(const PeerConnectionTable* table);
/// None without a table; else whether some link is direct over a private address.
std::optional<bool> has_direct_lan_link(const PeerConnectionTable* table);

struct PruneChoice {
  std::vector<p2p::ConnectionId> keep;
  std::vector<p2p::ConnectionId> close;
};

/// Whether the pruning closes the surplus connection now: yes when it carries no streams or has
/// waited `kPruneStreamWait` for them; else the first wait is dated.
bool prune_closes_now(LinkEntry& entry, bool carries_streams, p2p::Instant now);

/// Which old enough connections to close so that `keep` stay (at least one); none when nothing
/// is to be closed. Equal ranks keep the older connection when `paired`, the newer otherwise.
std::optional<PruneChoice> choose_connections_to_close(const PeerConnectionTable& table, p2p::Instant now,
                                                       std::size_t keep, bool paired, p2p::Duration grace);

/// 8 s for a paired peer; otherwise 15 s on the end whose peer id bytes sort first, 60 s on the
/// other.
p2p::Duration prune_grace_period(const p2p::PeerId& local, const p2p::PeerId& remote, bool paired);

}  // namespace corvetail::app::swarm_task
