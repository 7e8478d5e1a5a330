#pragma once
// AliveHandler: runs the alive exchanges of one connection. It sends the probes its
// behaviour asks for, one substream each, and answers the peer's probes (at most four at a
// time). It holds its connection open only while a probe of its own is under way.
#include <cstdint>
#include <deque>
#include <memory>
#include <variant>
#include <vector>

#include "p2p/core/ready_upgrade.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::core {

/// A probe the behaviour asks a handler to send.
struct ProbeRequest {
  std::uint64_t id = 0;
  p2p::Instant sent_at;
  p2p::Instant deadline;  // by when the answer must have arrived
  bool operator==(const ProbeRequest&) const = default;
};

/// How a probe ended.
struct ProbeResult {
  p2p::Duration rtt{};  // from `sent_at` until the exchange (and its close) ended
  std::uint64_t id = 0;
  bool answered = false;
  bool operator==(const ProbeResult&) const = default;
};

class AliveHandler {
 public:
  using FromBehaviour = ProbeRequest;
  using ToBehaviour = ProbeResult;
  using InboundProtocol = p2p::ReadyUpgrade;
  using InboundOpenInfo = std::monostate;
  using OutboundProtocol = p2p::ReadyUpgrade;
  using OutboundOpenInfo = ProbeRequest;
  using Event = p2p::HandlerEventOf<AliveHandler>;

  /// Inbound exchanges running at once on one connection; more are dropped.
  static constexpr std::size_t kMaxInbound = 4;
  /// Time the responder side may take.
  static constexpr p2p::Duration kRespondLimit = std::chrono::seconds(10);

  explicit AliveHandler(std::shared_ptr<p2p::TimerSource> timers) : timers_(std::move(timers)) {}

  p2p::ProtocolOffer<p2p::ReadyUpgrade, std::monostate> listen_protocol() const;
  bool connection_keep_alive() const { return !requests_.empty() || opening_ > 0 || !outbound_.empty(); }
  p2p::Poll<Event> poll(p2p::Context& cx);
  p2p::Poll<std::optional<ProbeResult>> poll_close(p2p::Context& cx);
  void on_behaviour_event(ProbeRequest request) { requests_.push_back(request); }
  void on_connection_event(p2p::ConnectionEventOf<AliveHandler> event);

 private:
  struct Outbound {
    ProbeRequest request;
    p2p::BoxFuture<bool> exchange;
  };

  void stream_opened();
  void start_probe(p2p::StreamBox stream, const ProbeRequest& request);
  void on_outbound_failed(const ProbeRequest& request, const p2p::StreamUpgradeFailure<p2p::Infallible>& error);
  void start_response(p2p::StreamBox stream);
  void drive_inbound(p2p::Context& cx);
  p2p::Duration time_left(const ProbeRequest& request) const;
  ProbeResult result_of(const ProbeRequest& request, bool answered) const;

  std::shared_ptr<p2p::TimerSource> timers_;
  std::deque<ProbeRequest> requests_;
  std::deque<ProbeResult> results_;
  std::size_t opening_ = 0;  // substreams asked for and not yet negotiated or failed
  std::vector<Outbound> outbound_;
  std::vector<p2p::BoxFuture<bool>> inbound_;
};

}  // namespace corvetail::core
