#pragma once
// The latest statistics report of each Nerve node, as they publish them by gossip; the merge
// into one estimate of the network's size is `aggregate_nerve_reports`.
//
// Anyone can publish a report under any name, so the registry keeps at most
// `kNetworkStatsSenders` senders: the one heard from longest ago gives way.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/records/interface_events.hpp"
#include "app/state/network/nerve_totals.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kNetworkStatsSenders = 256;

class NetworkStatsRegistry {
 public:
  /// Replaces the sender's report and answers the merged view at the report's arrival.
  NerveTotals insert(NerveReport report);
  NerveTotals merged(p2p::Instant now) const;
  /// Every report held, fresh or not.
  std::vector<NerveReport> reports() const;
  std::size_t size() const;

 private:
  NerveTotals merged_locked(p2p::Instant now) const;

  mutable std::mutex mutex_;
  std::map<std::string, NerveReport> reports_;
};

/// A gossiped report: decoded, merged, logged and announced to the interface as the number of
/// groups (`network-stats`). Undecodable or nameless reports are dropped with a log line.
void handle_network_stats(NetworkStatsRegistry& registry, ByteView payload, p2p::Instant now, InterfaceEvents& events);

}  // namespace corvetail::app::swarm_task
