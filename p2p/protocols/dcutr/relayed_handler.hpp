#pragma once
// dcutr::relayed::Handler: hole punching on one relayed connection. The side that accepted the
// relayed connection opens the hole-punching stream (on the behaviour's Connect command) and
// runs the opening exchange; the side that dialed through the relay takes that stream and
// answers. Either way the remote's direct addresses go to the behaviour, which dials them.
// At most one exchange per direction runs at a time, each bounded by 10 s; a newer stream
// replaces a running exchange. The relayed connection is kept open for up to three attempts.
// Driven only from its connection's task.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "p2p/core/ready_upgrade.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/protocols/dcutr/hole_punch_exchange.hpp"
#include "p2p/protocols/dcutr/hole_punch_message.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p::dcutr {

/// Exchanges a relayed connection keeps itself open for.
inline constexpr std::uint8_t kMaxAttempts = 3;
inline constexpr Duration kExchangeTimeout = std::chrono::seconds(10);

/// The hole-punching protocol where the handler takes inbound streams; nothing where it does not.
struct InboundHolePunch {
  using Info = std::string;
  using Output = std::unique_ptr<Negotiated>;
  using Error = Infallible;

  bool offered = false;

  std::vector<Info> protocol_info() const { return offered ? std::vector<Info>{kProtocol} : std::vector<Info>{}; }
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated> stream, Info) {
    return ready_future(tl::expected<Output, Error>(std::move(stream)));
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated> stream, Info) {
    return ready_future(tl::expected<Output, Error>(std::move(stream)));
  }
};

namespace relayed {

/// The one command: open the hole-punching stream and run the opening exchange.
struct Connect {};

struct InboundConnectNegotiated {
  std::vector<Multiaddr> remote_addrs;
};
struct OutboundConnectNegotiated {
  std::vector<Multiaddr> remote_addrs;
};
struct InboundConnectFailed {
  HolePunchError error;
};
struct OutboundConnectFailed {
  HolePunchError error;
};
using HandlerEvent =
    std::variant<InboundConnectNegotiated, OutboundConnectNegotiated, InboundConnectFailed, OutboundConnectFailed>;

class Handler {
 public:
  using FromBehaviour = Connect;
  using ToBehaviour = HandlerEvent;
  using InboundProtocol = InboundHolePunch;
  using InboundOpenInfo = std::monostate;
  using OutboundProtocol = ReadyUpgrade;
  using OutboundOpenInfo = std::monostate;
  using Event = HandlerEventOf<Handler>;

  /// `accepted`: this side accepted the relayed connection (its listening side), so it opens
  /// the stream; otherwise it answers. `candidates`: own addresses offered to the remote.
  Handler(bool accepted, std::vector<Multiaddr> candidates, std::shared_ptr<TimerSource> timers);

  ProtocolOffer<InboundHolePunch, std::monostate> listen_protocol() const;
  bool connection_keep_alive() const { return attempts_ < kMaxAttempts; }
  Poll<Event> poll(Context& cx);
  Poll<std::optional<HandlerEvent>> poll_close(Context&) { return std::optional<HandlerEvent>(); }
  void on_behaviour_event(Connect command);
  void on_connection_event(ConnectionEventOf<Handler> event);

  std::uint8_t attempts() const { return attempts_; }

 private:
  using Running = BoxFuture<std::optional<HolePunchResult>>;

  void count_attempt();
  static std::optional<HandlerEvent> finished(std::optional<Running>& running, Context& cx, bool inbound);

  bool accepted_;
  std::vector<Multiaddr> candidates_;
  std::shared_ptr<TimerSource> timers_;
  std::deque<Event> queued_events_;
  std::optional<Running> inbound_stream_;
  std::optional<Running> outbound_stream_;
  std::uint8_t attempts_ = 0;
};

}  // namespace relayed
}  // namespace corvetail::p2p::dcutr
