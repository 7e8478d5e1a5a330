#pragma once
// The router port mapping: finds the UPnP gateway once, forwards the node's TCP and QUIC
// listen ports to this computer, hands the public addresses that makes to the swarm, and asks
// again every 45 minutes so the one-hour leases never run out while the node runs. Progress
// shows in the "UPnP" status line. Every gateway exchange blocks, so it runs on the blocking
// pool; only the waits and the queue sends run on the task.
//
//   env.spawn(run_upnp_mapping({tcp, udp, own_peer, status, commands, timers}));
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/network_queues/swarm_command.hpp"
#include "app/runtime/stop_signal.hpp"
#include "app/state/network/connection_status.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

inline constexpr std::uint32_t kUpnpLeaseSeconds = 3600;
inline constexpr std::chrono::seconds kUpnpRenewalWait{2700};
/// How long the search waits for each answer; it ends at the first wait that brings none.
inline constexpr std::chrono::seconds kUpnpAnswerWait{5};

/// Raised when the program stops: a gateway search under way then ends at once, since the
/// program's exit waits for the blocking pool it runs on.
std::shared_ptr<StopSignal> upnp_stop_signal();

struct UpnpMappingSetup {
  std::uint16_t tcp_port = 0;
  std::uint16_t udp_port = 0;
  p2p::PeerId own_peer;
  swarm_task::ConnectionStatusPtr status;
  std::optional<SwarmCommandSender> commands;
  std::shared_ptr<p2p::TimerSource> timers;
  /// Runs one gateway exchange off the task; the blocking pool unless a test says otherwise.
  std::function<void(std::function<void()>)> run_blocking;
  std::chrono::milliseconds answer_wait = kUpnpAnswerWait;
  std::shared_ptr<const StopSignal> stop = upnp_stop_signal();
};

/// "Corvetail TCP " or "Corvetail UDP " and the first eight characters of the peer id's text.
std::string upnp_mapping_description(const char* protocol, const p2p::PeerId& peer);

/// Ends at the first failure (status "fail"); otherwise renews until dropped.
p2p::BoxFuture<void> run_upnp_mapping(UpnpMappingSetup setup);

}  // namespace corvetail::app
