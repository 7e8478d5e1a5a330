/*
 * Builds the list of Lethe nodes from the registry and the attestations on own pieces.
 * KnownLetheSources::read gathers the inputs and known_lethe_nodes merges them into a plain value,
 * from which the other methods derive ids, holders or a reduced copy without going back to the
 * sources.
 */
#include "app/state/uploads/known_lethe_nodes.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace corvetail::app {

std::vector<p2p::PeerId> KnownLetheNodes::peer_ids() const {
  std::vector<p2p::PeerId> all;
  all.reserve(announced.size() + attested.size());
  for (const auto& entry : announced) all.push_back(entry.peer_id);
  for (const auto& node : attested) all.push_back(node.peer_id);
  return all;
}

std::vector<core::LethePeer> KnownLetheNodes::holders(std::string_view cid, std::uint64_t unix_now) const {
  return core::pick_lethe_holders(cid, announced, attested, unix_now);
}

KnownLetheNodes KnownLetheNodes::without(const std::function<bool(const p2p::PeerId&)>& drop) const {
  KnownLetheNodes kept = *this;
  std::erase_if(kept.announced, [&](const core::LethePeer& entry) { return drop(entry.peer_id); });
  std::erase_if(kept.attested, [&](const core::AttestedLethe& node) { return drop(node.peer_id); });
  return kept;
}

KnownLetheNodes known_lethe_nodes(const std::vector<core::LethePeer>& registry,
                                  const core::AttestationHolders& attestations,
                                  const std::vector<WatchedPiece>& watchlist, const RefutedLethes& refuted,
                                  p2p::Instant now, std::uint64_t unix_now) {
  KnownLetheNodes known{registry, {}};
  std::set<p2p::PeerId> listed;
  for (const auto& entry : registry) listed.insert(entry.peer_id);
  // Unsigned subtraction would wrap for a small clock value and shut every attester out: 10,000
  // gives 8,200, while 1,000 gives 0.
  const std::uint64_t since = unix_now > kAttesterSeenSeconds ? unix_now - kAttesterSeenSeconds : 0;
  std::map<p2p::PeerId, core::AttestedLethe> attesters;
  for (const auto& piece : watchlist) {
    if (!piece.own) continue;
    for (const auto& [peer, timestamp_ns] : attestations.holders(piece.cid)) {
      const std::uint64_t at = timestamp_ns / 1'000'000'000;
      if (at < since || listed.contains(peer)) continue;
      // try_emplace returns the node made for an earlier piece if there is one, so its pieces
      // gather in one entry.
      auto& node = attesters.try_emplace(peer, core::AttestedLethe{peer, 0, {}}).first->second;
      // A signed time may lie ahead of the clock here; capped at unix_now, it cannot make a node
      // look seen in the future.
      node.last_seen = std::max(node.last_seen, std::min(at, unix_now));
      node.cids.insert(piece.cid);
    }
  }
  for (auto& [peer, node] : attesters) {
    if (!refuted.held_out(peer, now)) known.attested.push_back(std::move(node));
  }
  return known;
}

KnownLetheNodes KnownLetheSources::read(std::uint64_t unix_now) const {
  std::vector<core::LethePeer> entries;
  registry->use([&](swarm_task::LetheRegistry& held) { entries = held.entries(); });
  return known_lethe_nodes(entries, *attestations, replication.watchlist->copy(), *replication.refuted,
                           timers->now(), unix_now);
}

}  // namespace corvetail::app
