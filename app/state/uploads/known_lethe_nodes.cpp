#include "app/state/uploads/known_lethe_nodes.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace corvetail::app {

std::vector<core::LethePeer> known_lethe_nodes(const std::vector<core::LethePeer>& registry,
                                               const core::AttestationHolders& attestations,
                                               const std::vector<WatchedPiece>& watchlist,
                                               const RefutedLethes& refuted, p2p::Instant now,
                                               std::uint64_t unix_now) {
  std::vector<core::LethePeer> known = registry;
  std::set<p2p::PeerId> listed;
  for (const auto& entry : registry) listed.insert(entry.peer_id);
  const std::uint64_t since = unix_now > kAttesterSeenSeconds ? unix_now - kAttesterSeenSeconds : 0;
  std::map<p2p::PeerId, std::uint64_t> attesters;  // peer -> latest attestation, Unix seconds
  for (const auto& piece : watchlist) {
    if (!piece.own) continue;
    for (const auto& [peer, timestamp_ns] : attestations.holders(piece.cid)) {
      const std::uint64_t at = timestamp_ns / 1'000'000'000;
      if (at < since || listed.contains(peer)) continue;
      auto& latest = attesters[peer];
      latest = std::max(latest, at);
    }
  }
  for (const auto& [peer, at] : attesters) {
    if (refuted.held_out(peer, now)) continue;
    known.push_back(core::LethePeer{peer, {}, 0, 0, 0, {}, std::min(at, unix_now), core::LetheReachability::Unknown});
  }
  return known;
}

std::vector<core::LethePeer> KnownLetheSources::read(std::uint64_t unix_now) const {
  std::vector<core::LethePeer> entries;
  registry->use([&](swarm_task::LetheRegistry& held) { entries = held.entries(); });
  return known_lethe_nodes(entries, *attestations, replication.watchlist->copy(), *replication.refuted,
                           timers->now(), unix_now);
}

}  // namespace corvetail::app
