/*
 * Tracks Lethe nodes and picks which ones to ask for a content id. upsert keeps one entry per peer
 * id and lets the newest sighting win; pick_lethe_holders filters entries by freshness and shard,
 * ranks them and cuts the list, and its overload fills the places left with attested nodes. Time
 * comes in as `now`, and stale entries stay in a registry until prune_lethe_registry builds a new
 * one without them.
 */
#include "core/media/lethe_registry.hpp"

#include <algorithm>

#include "core/media/lethe_shards.hpp"

namespace corvetail::core {
namespace {

// Unknown ranks above Relay, so a node whose reachability has not been learned is listed before a
// relayed one.
int reachability_rank(LetheReachability reachability) {
  switch (reachability) {
    case LetheReachability::Open:
      return 3;
    case LetheReachability::Unknown:
      return 2;
    case LetheReachability::Relay:
      return 1;
    case LetheReachability::Closed:
      return 0;
  }
  return 0;
}

bool seen_fresh(std::uint64_t last_seen, std::uint64_t now) {
  // A last_seen ahead of `now` counts as age 0; the plain unsigned subtraction would wrap to a
  // huge age.
  const std::uint64_t age = now > last_seen ? now - last_seen : 0;
  return age <= kLetheFreshSeconds;
}

bool covers(const LethePeer& peer, std::string_view cid) {
  if (peer.shard_bits == 0) return true;
  return std::any_of(peer.shard_prefixes.begin(), peer.shard_prefixes.end(), [&](const std::string& prefix) {
    return shard_prefix_matches(prefix, cid, peer.shard_bits);
  });
}

}  // namespace

bool lethe_peer_fresh(const LethePeer& peer, std::uint64_t now) { return seen_fresh(peer.last_seen, now); }

bool LetheRegistry::upsert(LethePeer peer, std::uint64_t now) {
  // Without this cap, a stamp ahead of the local clock would make later updates look older and be
  // refused below until the clock caught up.
  peer.last_seen = std::min(peer.last_seen, now);
  auto* stored = find(peer.peer_id);
  if (stored == nullptr) {
    entries_.push_back(std::move(peer));
    return true;
  }
  if (peer.last_seen < stored->last_seen) return false;
  // An update that does not know the reachability must not erase what was learned before.
  if (peer.reachability == LetheReachability::Unknown) peer.reachability = stored->reachability;
  *stored = std::move(peer);
  return true;
}

bool LetheRegistry::remove(const p2p::PeerId& peer) {
  return std::erase_if(entries_, [&](const LethePeer& entry) { return entry.peer_id == peer; }) > 0;
}

LethePeer* LetheRegistry::find(const p2p::PeerId& peer) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const LethePeer& entry) { return entry.peer_id == peer; });
  return found == entries_.end() ? nullptr : &*found;
}

const LethePeer* LetheRegistry::find(const p2p::PeerId& peer) const {
  return const_cast<LetheRegistry*>(this)->find(peer);
}

LetheRegistry prune_lethe_registry(const LetheRegistry& registry, std::uint64_t now) {
  std::vector<LethePeer> kept;
  for (const auto& entry : registry.entries()) {
    if (lethe_peer_fresh(entry, now)) kept.push_back(entry);
  }
  return LetheRegistry(std::move(kept));
}

std::vector<LethePeer> pick_lethe_holders(std::string_view cid, const std::vector<LethePeer>& entries,
                                          std::uint64_t now) {
  std::vector<LethePeer> holders;
  for (const auto& entry : entries) {
    if (lethe_peer_fresh(entry, now) && covers(entry, cid)) holders.push_back(entry);
  }
  // Within a rank the fuller node comes first, and full ties keep the order of the entries. The
  // cut has to follow the sort so that it drops the lowest ranked.
  std::stable_sort(holders.begin(), holders.end(), [](const LethePeer& a, const LethePeer& b) {
    const int rank_a = reachability_rank(a.reachability), rank_b = reachability_rank(b.reachability);
    if (rank_a != rank_b) return rank_a > rank_b;
    return a.used_gb > b.used_gb;
  });
  if (holders.size() > kLetheHoldersMax) holders.erase(holders.begin() + kLetheHoldersMax, holders.end());
  return holders;
}

// Width 0 is what covers() reads as holding every id, so this entry must not go into a registry or
// the plain pick.
LethePeer attested_entry(const AttestedLethe& node) {
  return LethePeer{node.peer_id, {}, 0, 0, 0, {}, node.last_seen, LetheReachability::Unknown};
}

// Any key can sign an attestation: were an attester a holder of every id, or ranked with the
// announced nodes, fresh keys could fill every holder place of every id.
std::vector<LethePeer> pick_lethe_holders(std::string_view cid, const std::vector<LethePeer>& entries,
                                          const std::vector<AttestedLethe>& attested, std::uint64_t now) {
  auto holders = pick_lethe_holders(cid, entries, now);
  for (const auto& node : attested) {
    if (holders.size() >= kLetheHoldersMax) break;
    if (!seen_fresh(node.last_seen, now) || !node.cids.contains(cid)) continue;
    // This also sees attested nodes added earlier in the loop, so a node attested twice takes one
    // place.
    const bool listed = std::any_of(holders.begin(), holders.end(),
                                    [&](const LethePeer& holder) { return holder.peer_id == node.peer_id; });
    if (!listed) holders.push_back(attested_entry(node));
  }
  return holders;
}

}  // namespace corvetail::core
