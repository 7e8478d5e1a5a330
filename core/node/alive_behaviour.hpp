#pragma once
// AliveBehaviour: tells which connections of a peer still carry data both ways. When a
// further connection to a peer comes up, the older ones are probed with a short deadline and
// a silent one is closed while the peer keeps another. An explicit echo check (`probe`)
// probes every connection of a suspect peer and closes the silent ones only when another
// connection answered.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/node/alive_handler.hpp"
#include "p2p/swarm/behaviour.hpp"

namespace corvetail::core {

/// What the behaviour tells the swarm task.
struct AliveEvent {
  /// A probe on that connection was answered.
  struct Answered {
    p2p::PeerId peer;
    p2p::ConnectionId connection;
    p2p::Duration rtt;
    bool operator==(const Answered&) const = default;
  };
  /// A probe on that connection failed; `closed`: the behaviour asked the swarm to close it.
  struct Silent {
    p2p::PeerId peer;
    p2p::ConnectionId connection;
    p2p::Duration rtt;
    bool closed = false;
    bool operator==(const Silent&) const = default;
  };
  /// An echo check ended; `any_answered`: some connection that answered is still there.
  struct EchoCheckFinished {
    p2p::PeerId peer;
    bool any_answered = false;
    bool operator==(const EchoCheckFinished&) const = default;
  };
  using Value = std::variant<Answered, Silent, EchoCheckFinished>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, AliveEvent> && std::is_constructible_v<Value, T &&>)
  AliveEvent(T&& event) : value(std::forward<T>(event)) {}
  bool operator==(const AliveEvent&) const = default;
};

class AliveBehaviour {
 public:
  using Handler = AliveHandler;
  using ToSwarmEvent = AliveEvent;
  using Command = p2p::ToSwarmOf<AliveBehaviour>;

  /// Deadline of the probes sent to older connections when a new one is established.
  static constexpr p2p::Duration kNewConnectionTimeout = std::chrono::seconds(5);
  /// Deadline of the probes of an explicit echo check.
  static constexpr p2p::Duration kProbeTimeout = std::chrono::seconds(10);

  explicit AliveBehaviour(std::shared_ptr<p2p::TimerSource> timers) : timers_(std::move(timers)) {}

  /// Starts an echo check on every connection of `peer`. False when the peer has no
  /// connection; true (and nothing new is sent) when a check is already running.
  bool probe(const p2p::PeerId& peer);
  bool is_probing(const p2p::PeerId& peer) const { return echo_checks_.contains(peer); }
  /// False only when the peer has two or more connections and one other than the newest
  /// has not answered a probe sent since the newest was established.
  bool older_connections_confirmed(const p2p::PeerId& peer) const;

  tl::expected<void, p2p::ConnectionDenied> handle_pending_inbound_connection(p2p::ConnectionId, const p2p::Multiaddr&,
                                                                              const p2p::Multiaddr&) {
    return {};
  }
  tl::expected<std::vector<p2p::Multiaddr>, p2p::ConnectionDenied> handle_pending_outbound_connection(
      p2p::ConnectionId, const std::optional<p2p::PeerId>&, std::span<const p2p::Multiaddr>, p2p::Endpoint) {
    return std::vector<p2p::Multiaddr>{};
  }
  tl::expected<Handler, p2p::ConnectionDenied> handle_established_inbound_connection(p2p::ConnectionId,
                                                                                     const p2p::PeerId&,
                                                                                     const p2p::Multiaddr&,
                                                                                     const p2p::Multiaddr&) {
    return Handler(timers_);
  }
  tl::expected<Handler, p2p::ConnectionDenied> handle_established_outbound_connection(p2p::ConnectionId,
                                                                                      const p2p::PeerId&,
                                                                                      const p2p::Multiaddr&,
                                                                                      p2p::Endpoint, p2p::PortUse) {
    return Handler(timers_);
  }
  void on_swarm_event(const p2p::FromSwarm& event);
  void on_connection_handler_event(const p2p::PeerId& peer, p2p::ConnectionId connection, ProbeResult result);
  p2p::Poll<Command> poll(p2p::Context& cx);

 private:
  struct AliveConnection {
    std::vector<std::pair<std::uint64_t, p2p::Instant>> outstanding;  // (probe id, sent at)
    p2p::Instant established_at;
    std::optional<p2p::Instant> last_answered;  // sent_at of the latest-sent answered probe
    p2p::ConnectionId connection_id;
  };
  struct EchoCheck {
    std::vector<std::pair<p2p::ConnectionId, std::uint64_t>> waiting;
    std::vector<p2p::ConnectionId> answered;
    std::vector<std::pair<p2p::ConnectionId, p2p::Duration>> silent;
  };
  using Connections = std::vector<AliveConnection>;

  void on_connection_established(const p2p::PeerId& peer, p2p::ConnectionId connection);
  void on_connection_closed(const p2p::PeerId& peer, p2p::ConnectionId connection);
  void send_probe(const p2p::PeerId& peer, AliveConnection& connection, p2p::Instant now, p2p::Duration timeout);
  void judge_outside_check(const p2p::PeerId& peer, p2p::ConnectionId connection, const ProbeResult& result);
  void evaluate_echo_check(const p2p::PeerId& peer);
  bool has_connection(const p2p::PeerId& peer, p2p::ConnectionId connection) const;
  void close_silent(const p2p::PeerId& peer, p2p::ConnectionId connection, p2p::Duration rtt, bool close);
  void queue(Command command);

  std::shared_ptr<p2p::TimerSource> timers_;
  std::deque<Command> events_;
  std::uint64_t next_probe_id_ = 0;
  std::map<p2p::PeerId, Connections> connections_;
  std::map<p2p::PeerId, EchoCheck> echo_checks_;
  p2p::WakerSlot waker_;
};

}  // namespace corvetail::core
