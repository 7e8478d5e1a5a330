#pragma once
// ping::Handler: pings the peer on a stream of its own, first at once and then every
// `interval` after the previous answer, and answers the peer's pings on the peer's stream.
// The first failure after a success is kept silent; every further one in a row is reported.
// A peer that refuses the protocol is reported once as Unsupported, then left alone.
#include <deque>
#include <memory>
#include <optional>
#include <variant>

#include "p2p/core/ready_upgrade.hpp"
#include "p2p/protocols/ping/ping_protocol.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p::ping {

/// What a handler reports: the round-trip time, or why a ping failed.
using PingResult = tl::expected<Duration, PingFailure>;

class Handler {
 public:
  using FromBehaviour = Infallible;
  using ToBehaviour = PingResult;
  using InboundProtocol = ReadyUpgrade;
  using InboundOpenInfo = std::monostate;
  using OutboundProtocol = ReadyUpgrade;
  using OutboundOpenInfo = std::monostate;
  using Event = HandlerEventOf<Handler>;

  Handler(PingConfig config, std::shared_ptr<TimerSource> timers);

  ProtocolOffer<ReadyUpgrade, std::monostate> listen_protocol() const;
  /// Ping never keeps a connection open.
  bool connection_keep_alive() const { return false; }
  Poll<Event> poll(Context& cx);
  Poll<std::optional<PingResult>> poll_close(Context&) { return std::optional<PingResult>(); }
  void on_behaviour_event(Infallible) {}
  void on_connection_event(ConnectionEventOf<Handler> event);

 private:
  struct Opening {};
  struct Idle {
    StreamBox stream;
  };
  struct Pinging {
    BoxFuture<PingOutcome> exchange;
  };
  using OutboundSlot = std::variant<std::monostate, Opening, Idle, Pinging>;

  void drive_inbound(Context& cx);
  bool timer_due(Context& cx) { return timer_->poll(cx).is_ready(); }
  void rearm_timer() { timer_->reset(timers_->now() + config_.interval); }
  void start_ping(StreamBox stream);
  void on_outbound_failed(const StreamUpgradeFailure<Infallible>& error);

  PingConfig config_;
  std::shared_ptr<TimerSource> timers_;
  bool active_ = true;
  bool unsupported_reported_ = false;
  std::unique_ptr<Sleep> timer_;
  std::deque<PingFailure> pending_failures_;
  std::uint32_t failures_ = 0;
  OutboundSlot outbound_;
  BoxFuture<IoResult<StreamBox>> inbound_;
};

}  // namespace corvetail::p2p::ping
