#pragma once
// The connections to the Lethe nodes this node knows: every 10 s the registry is compared
// with the open connections; a node not connected is dialled with a growing back-off (0, 15,
// 45, 120, 300, then 600 s since the last attempt), each attempt on the next of its addresses;
// a connected node is probed by a heartbeat every 20 s or so, and one that missed two in a row
// (and gave no answer to a query in the last 45 s) is closed as a zombie and dialled again at
// once by another address. A change of network clears every back-off. A peer whose dials are
// on hold after repeated failures is left alone until the hold ends, and of a target's
// addresses the next one the dial filter lets through is tried first.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "app/network_queues/command_call.hpp"
#include "app/state/state.hpp"
#include "core/media/lethe_peer.hpp"
#include "core/node/address_rules.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app::roles {

struct LetheTarget {
  std::vector<p2p::Multiaddr> addresses;
  p2p::Instant last_attempt;
  std::uint64_t rotation = 0;
  std::uint32_t fails = 0;
};

struct LetheHeartbeat {
  std::optional<p2p::Instant> last_ok;
  std::uint32_t misses = 0;
};

/// Shared by the supervisor and its heartbeat probes.
struct HeartbeatTable {
  std::mutex mutex;
  std::map<p2p::PeerId, LetheHeartbeat> records;
};

enum class DialAnswer { Issued, Failed, Denied, AlreadyConnected };

/// What the supervisor reads and does; each call is one step of a pass.
struct SupervisorParts {
  p2p::PeerId own;
  std::shared_ptr<p2p::TimerSource> timers;
  std::shared_ptr<HeartbeatTable> heartbeats = std::make_shared<HeartbeatTable>();
  /// The registry's entries, copied under its lock.
  std::function<std::vector<core::LethePeer>()> registry_peers;
  /// The entry's addresses the node may dial, best first, less the dead ones.
  std::function<std::vector<p2p::Multiaddr>(const core::LethePeer&)> dialable;
  std::function<bool(const p2p::Multiaddr&, const p2p::PeerId&)> dead_address;
  /// Whether the peer's dials are on hold at this instant (the verdict of its failed dials,
  /// which the rendezvous loop heeds too); none: never.
  std::function<bool(const p2p::PeerId&, p2p::Instant)> held_off = [](const p2p::PeerId&, p2p::Instant) {
    return false;
  };
  /// Whether the node's dial filter lets the address through.
  std::function<bool(const p2p::Multiaddr&)> address_allowed = core::accept_dial_address;
  std::function<p2p::BoxFuture<std::vector<p2p::PeerId>>()> connected_peers;
  /// Adds the address to the peer's and dials it.
  std::function<p2p::BoxFuture<DialAnswer>(p2p::PeerId, p2p::Multiaddr)> dial;
  std::function<p2p::BoxFuture<SendOutcome>(p2p::PeerId)> disconnect;
  /// Whether the node answered a query within the limit.
  std::function<bool(const p2p::PeerId&, p2p::Duration)> answered_within;
  std::function<std::uint64_t()> network_generation;
  std::function<void(const p2p::PeerId&)> start_heartbeat;
};

/// Seconds to wait after an attempt before the next, by attempts since last connected.
std::uint64_t lethe_dial_backoff_seconds(std::uint32_t fails);

class LetheSupervisor {
 public:
  explicit LetheSupervisor(SupervisorParts parts);
  p2p::Task<void> pass();
  const std::map<p2p::PeerId, LetheTarget>& targets() const { return targets_; }

 private:
  void refresh_targets();
  void note_network();
  std::vector<p2p::PeerId> close_zombies(std::set<p2p::PeerId>& connected, p2p::Instant now);
  /// The index of the address to dial next.
  std::size_t next_allowed_address(const LetheTarget& target) const;

  SupervisorParts parts_;
  std::uint64_t generation_;
  std::map<p2p::PeerId, LetheTarget> targets_;
  std::set<p2p::PeerId> seen_;
  std::map<p2p::PeerId, p2p::Instant> probe_started_;
};

/// One heartbeat: an empty has-content-ids question, 5 s for the answer; the outcome updates
/// the peer's record (a second miss in a row and later ones make it a zombie).
p2p::Task<void> lethe_heartbeat_probe(AppState state, std::shared_ptr<HeartbeatTable> table, p2p::PeerId peer);

/// The task: 3 s after start, then a pass every 10 s. Never returns.
p2p::Task<void> run_lethe_connection_supervisor(SupervisorParts parts);

/// The supervisor over the application's registry, connections and dials.
SupervisorParts lethe_supervisor_parts(asio::io_context& io, const AppState& state, p2p::PeerId own);

}  // namespace corvetail::app::roles
