#pragma once
// The latest statistics snapshot of each Nerve node, as they publish them by gossip, and their
// merge into one estimate of the network's size: distinct groups and clients over the snapshots
// of the last 15 minutes, with storage, messages and media summed and divided by the three
// copies the Nerve nodes keep of everything.
//
// Anyone can publish a snapshot under any name, so the registry keeps at most
// `kNetworkStatsSenders` senders: the one heard from longest ago gives way.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "app/commands/interface_events.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kNetworkStatsSenders = 256;
inline constexpr p2p::Duration kNetworkStatsLife = std::chrono::seconds(900);

struct MergedNetworkStats {
  std::uint64_t groups = 0;
  std::uint64_t clients = 0;
  std::uint64_t nerves = 0;
  std::uint64_t storage = 0;  // in units of 3 MiB
  std::uint64_t messages = 0;
  std::uint64_t media = 0;
  bool operator==(const MergedNetworkStats&) const = default;
};

class NetworkStatsRegistry {
 public:
  struct Snapshot {
    std::set<std::string> group_ids;
    std::set<std::string> client_peer_ids;
    std::uint64_t storage_bytes = 0;
    std::uint64_t total_messages = 0;
    std::uint64_t media_count = 0;
    std::int64_t timestamp = 0;
    p2p::Instant received{};
  };

  /// Replaces the sender's snapshot and answers the merged view at `snapshot.received`.
  MergedNetworkStats insert(const std::string& nerve_id, Snapshot snapshot);
  MergedNetworkStats merged(p2p::Instant now) const;
  std::size_t size() const;

 private:
  MergedNetworkStats merged_locked(p2p::Instant now) const;

  mutable std::mutex mutex_;
  std::map<std::string, Snapshot> snapshots_;
};

/// A gossiped snapshot: decoded, merged, logged and announced to the interface as the number of
/// groups (`network-stats`). Undecodable or nameless snapshots are dropped with a log line.
void handle_network_stats(NetworkStatsRegistry& registry, ByteView payload, p2p::Instant now, InterfaceEvents& events);

}  // namespace corvetail::app::swarm_task
