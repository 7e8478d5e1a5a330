#pragma once
// One Lethe node as this node knows it: its shard, its announced capacity and use, where it
// can be dialled, when it was last seen and how it can be reached.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

enum class LetheReachability { Unknown, Open, Relay, Closed };

/// "unknown", "open", "relay", "closed".
std::string_view reachability_text(LetheReachability reachability);
std::optional<LetheReachability> reachability_from_text(std::string_view text);

struct LethePeer {
  p2p::PeerId peer_id;
  std::vector<std::string> shard_prefixes{};
  std::uint8_t shard_bits = 0;
  std::uint32_t capacity_gb = 0;
  std::uint32_t used_gb = 0;
  std::vector<std::string> multiaddrs{};
  std::uint64_t last_seen = 0;  // Unix seconds
  LetheReachability reachability = LetheReachability::Unknown;
  bool operator==(const LethePeer&) const = default;
};

}  // namespace corvetail::core
