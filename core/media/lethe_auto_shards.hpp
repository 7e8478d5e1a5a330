#pragma once
// The shard a Lethe node takes on by itself from what the registry says of the others: a
// width wide enough that its own capacity holds its part of the network's, its own prefix
// first, then the shards it already keeps while few others hold them, then the least held
// ones nearest its own index (by XOR).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/media/lethe_peer.hpp"

namespace corvetail::core {

struct AutoShardChoice {
  std::uint8_t shard_bits = 0;
  std::vector<std::string> prefixes;  // the own prefix first
  bool operator==(const AutoShardChoice&) const = default;
};

/// No choice (width 0, no prefixes) while the node has no capacity, fewer than three nodes
/// are known with it, or the network is too small for a narrower shard.
AutoShardChoice choose_auto_shards(const p2p::PeerId& own, std::uint32_t capacity_gb,
                                   const std::vector<std::string>& current, const std::vector<LethePeer>& entries);

/// The capacity of every entry but the own one (all of them without `own`), saturating.
std::uint64_t network_lethe_capacity(const std::vector<LethePeer>& entries, const std::optional<p2p::PeerId>& own);

}  // namespace corvetail::core
