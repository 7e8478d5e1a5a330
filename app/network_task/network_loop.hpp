#pragma once
// NetworkLoop: the body of the network task. Each step waits until one of six sources is
// ready and serves exactly one item from the first ready source, in this fixed order:
//
//   0 the SwarmCommand queue        3 the maintenance timer (3 s)
//   1 the report timer (10 s)       4 the relay-watch timer (30 s)
//   2 the NetLoopEvent queue        5 the swarm's event stream
//
// so commands never wait behind a burst of swarm events. The timers tick once at start and
// skip ticks missed while the loop was busy. A queue whose senders are all gone is skipped;
// the timers and the swarm keep the loop alive. After every item the wall-clock time goes
// into `progress_ms`, which the watchdog reads.
//
// Commands and swarm events are timed on the loop's clock (the hand-driven one in tests): an
// item that takes more than 250 ms is logged and counted, and every report sums up the last
// window and starts a new one.
//
//   NetworkLoop loop(timers, std::move(commands_rx), std::move(loop_events_rx), std::move(swarm), shared);
//   p2p::spawn_fn(io, [&loop](p2p::Context& cx) { return loop.run(cx); });   // never ends
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "app/network_queues/net_loop_event.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "app/runtime/thread_clock.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/interval.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app {

inline constexpr p2p::Duration kLoopReportPeriod = std::chrono::seconds(10);
inline constexpr p2p::Duration kLoopMaintenancePeriod = std::chrono::seconds(3);
inline constexpr p2p::Duration kLoopRelayWatchPeriod = std::chrono::seconds(30);
/// Items that take longer than this are slow.
inline constexpr p2p::Duration kLoopSlowItem = std::chrono::milliseconds(250);

/// The sources in the order the loop polls them.
enum class LoopSource { Command, Report, LoopEvent, Maintenance, RelayWatch, SwarmEvent };

/// The current report window.
struct LoopCounters {
  std::uint64_t events_seen = 0;
  std::uint64_t slow_count = 0;
  std::uint64_t max_ms = 0;
  std::string max_label;
};

/// Every address the swarm announced as a new listen address since start; never shrinks.
struct ListenAddrsSeen {
  std::mutex mutex;
  std::unordered_set<p2p::Multiaddr> addresses;
};

/// One swarm event as the loop sees it: the label it is timed and logged under and the
/// handling the loop runs in place.
struct LoopSwarmEvent {
  std::string_view label;
  std::optional<p2p::Multiaddr> new_listen_address;
  std::function<void()> handle;
};

/// The swarm side of the loop: the event stream and what each step does with the swarm.
class LoopSwarm {
 public:
  virtual ~LoopSwarm() = default;
  /// The next event; the stream does not end.
  virtual p2p::Poll<LoopSwarmEvent> poll_event(p2p::Context& cx) = 0;
  virtual void handle_command(SwarmCommand command) = 0;
  /// The node's public IP is known: listen addresses announced later are paired with it too.
  virtual void note_public_ip(const std::string& ip) = 0;
  /// Records the public address that `ip` and the port of `listen_address` make, when the
  /// listen address is a private (or unspecified) IPv4 one with a TCP port or a QUIC one.
  virtual void note_public_address(const std::string& ip, const p2p::Multiaddr& listen_address) = 0;
  virtual void handle_loop_event(NetLoopEvent event) = 0;
  virtual void maintain() = 0;
  virtual void watch_relays() = 0;
};

/// Cells the loop shares with the rest of the node.
struct NetworkLoopShared {
  std::shared_ptr<std::atomic<std::uint64_t>> progress_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<ListenAddrsSeen> listen_addrs_seen = std::make_shared<ListenAddrsSeen>();
};

class NetworkLoop {
 public:
  NetworkLoop(std::shared_ptr<p2p::TimerSource> timers, SwarmCommandReceiver commands,
              NetLoopEventReceiver loop_events, std::unique_ptr<LoopSwarm> swarm, NetworkLoopShared shared);

  /// Serves one item from the first ready source and names that source; pending when none is
  /// ready (every source has registered the waker).
  p2p::Poll<LoopSource> step(p2p::Context& cx);
  const LoopCounters& counters() const { return counters_; }

  /// The loop as a task's body: serves items while any is ready, yielding to the runtime's
  /// other tasks after a batch. Never ready.
  p2p::Poll<void> run(p2p::Context& cx);

 private:
  std::optional<LoopSource> serve_ready(p2p::Context& cx);
  void serve_command(SwarmCommand command);
  void set_public_ip(const std::string& ip);
  void serve_report();
  void serve_swarm_event(LoopSwarmEvent event);
  /// Counts an item that took longer than the slow limit; true when it did.
  bool note_if_slow(p2p::Duration took, std::string_view label);

  std::shared_ptr<p2p::TimerSource> timers_;
  std::optional<SwarmCommandReceiver> commands_;
  std::optional<NetLoopEventReceiver> loop_events_;
  std::unique_ptr<LoopSwarm> swarm_;
  NetworkLoopShared shared_;
  p2p::Interval report_;
  p2p::Interval maintenance_;
  p2p::Interval relay_watch_;
  LoopCounters counters_;
};

}  // namespace corvetail::app
