#pragma once
// The Lethe nodes this node knows, in the order they were first seen, at most one entry per
// peer. An entry is fresh while it was seen at most 1,800 s ago (an entry dated ahead counts
// as just seen); stale entries leave at the next prune. Holders of a content id are the fresh
// entries whose shard covers it, the best reachable and the fullest first. A node known only
// by its signed word that it holds some ids (an attestation, which any key can sign) holds
// those ids and nothing else, and comes after every announced holder.
//
// Times are Unix seconds handed in by the caller; nothing here reads a clock.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/lethe_peer.hpp"

namespace corvetail::core {

inline constexpr std::uint64_t kLetheFreshSeconds = 1800;
inline constexpr std::size_t kLetheHoldersMax = 64;

bool lethe_peer_fresh(const LethePeer& peer, std::uint64_t now);

class LetheRegistry {
 public:
  LetheRegistry() = default;
  explicit LetheRegistry(std::vector<LethePeer> entries) : entries_(std::move(entries)) {}

  /// Inserts or replaces the peer's entry, dated no later than `now`. An entry older than the
  /// stored one changes nothing; a replacement keeps its place and, when it does not know the
  /// reachability, the stored one.
  /// Whether the entry was taken (false: it was older than the stored one).
  bool upsert(LethePeer peer, std::uint64_t now);
  /// Whether the peer had an entry; the others keep their order.
  bool remove(const p2p::PeerId& peer);
  LethePeer* find(const p2p::PeerId& peer);
  const LethePeer* find(const p2p::PeerId& peer) const;

  const std::vector<LethePeer>& entries() const { return entries_; }
  bool operator==(const LetheRegistry&) const = default;

 private:
  std::vector<LethePeer> entries_;
};

/// The registry without the entries that are no longer fresh, the others in their order.
LetheRegistry prune_lethe_registry(const LetheRegistry& registry, std::uint64_t now);

/// At most 64 fresh entries whose shard covers `cid`: open before unknown before relay before
/// closed, then the most used first, registry order among equals.
std::vector<LethePeer> pick_lethe_holders(std::string_view cid, const std::vector<LethePeer>& entries,
                                          std::uint64_t now);

/// A node known not by an announcement but by its attestations of some content ids.
struct AttestedLethe {
  p2p::PeerId peer_id;
  std::uint64_t last_seen = 0;  // its latest attestation, Unix seconds
  std::set<std::string, std::less<>> cids;  // what it attested
  bool operator==(const AttestedLethe&) const = default;
};

/// How an attested node is listed: seen at its latest attestation, of unknown reachability,
/// nothing else known of it. Such an entry is for lists of nodes, never for a holder choice.
LethePeer attested_entry(const AttestedLethe& node);

/// The holders of `cid`: pick_lethe_holders over the announced `entries`, then, while fewer than
/// 64, the fresh `attested` nodes that attested `cid` and are not among them, in the order given.
std::vector<LethePeer> pick_lethe_holders(std::string_view cid, const std::vector<LethePeer>& entries,
                                          const std::vector<AttestedLethe>& attested, std::uint64_t now);

}  // namespace corvetail::core
