#pragma once
// The health of the user's own media, measured every five minutes: for each content id of the
// account, the peers the distributed hash table names as its providers that are reachable now
// (connected, or the node itself). Holders among the digest peers are listed but not counted.
// The table is written batch by batch (ten lookups side by side, half a second between
// batches), the interface is told ("health-updated"), and every content id with fewer than
// five counted holders goes to the connected Nerve nodes for pinning (`command::SmartPin`).
//
//   spawn(io, boxed(health_report_task(parts)));
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/network_queues/command_call.hpp"
#include "app/program/launch_args.hpp"
#include "app/state/media_health.hpp"
#include "app/state/shared_peer_set.hpp"
#include "core/node/pin_request_codec.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr p2p::Duration kHealthFirstSweep = std::chrono::seconds(45);
inline constexpr p2p::Duration kHealthPeriod = std::chrono::seconds(300);
inline constexpr p2p::Duration kHealthBatchPause = std::chrono::milliseconds(500);
inline constexpr std::size_t kHealthBatch = 10;
/// Fewer counted holders than this, and the content is at risk.
inline constexpr std::uint64_t kHealthAtRiskBelow = 5;

struct HealthReportParts {
  std::shared_ptr<p2p::TimerSource> timers;
  /// The peers connected now; empty when the network task does not answer.
  std::function<p2p::BoxFuture<std::vector<p2p::PeerId>>()> connected_peers;
  /// Every media content id of the account (read off the runtime); none when the store fails.
  std::function<p2p::BoxFuture<std::vector<std::string>>()> media_cids;
  /// The providers the hash table names for the content id; none when no answer comes.
  std::function<p2p::BoxFuture<std::set<p2p::PeerId>>(std::string cid)> find_providers;
  /// Queues the pin requests, waiting for room.
  std::function<p2p::BoxFuture<SendOutcome>(std::vector<core::PinRequest> pins)> smart_pin;
  std::shared_ptr<SharedPeerSet> digest_peers = std::make_shared<SharedPeerSet>();
  std::shared_ptr<MediaHealthTable> health = std::make_shared<MediaHealthTable>();
  std::optional<p2p::PeerId> own_peer;
  EmitEvent emit;
  std::function<std::int64_t()> now_seconds;
};

/// One sweep: measure, write, tell, hand the content at risk to the Nerve nodes.
p2p::Task<void> health_report_sweep(HealthReportParts parts);

/// For ever: the first sweep 45 s after the start, then 300 s after each sweep ends.
p2p::Task<void> health_report_task(HealthReportParts parts);

}  // namespace corvetail::app
