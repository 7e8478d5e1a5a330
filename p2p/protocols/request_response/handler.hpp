#pragma once
// RequestResponseHandler<C>: the per-connection half of one request-response protocol. Every
// exchange runs on a stream of its own: an inbound stream carries one request of the peer and
// the local response, an outbound stream one local request and the peer's response. At most
// `capacity` exchanges run at once, each bounded by the exchange time-out from the moment it
// starts. Every request handed to the handler ends in exactly one ExchangeEvent unless the
// connection ends first.
//
//   RequestResponseHandler<MediaCodec> handler(accepted, codec, 60s, inbound_ids, 1000, timers);
//   handler.on_behaviour_event(OutboundRequest<Request>{id, request, proposed});
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>


#include "p2p/core/futures_unordered.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/protocols/request_response/codec.hpp"
#include "p2p/protocols/request_response/exchange.hpp"
#include "p2p/protocols/request_response/log_lines.hpp"
#include "p2p/swarm/connection_channel.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p::request_response {

/// Offers a list of protocol names and yields the negotiated stream with the agreed name; it
/// does no work of its own and cannot fail.
struct ProtocolsUpgrade {
  using Info = std::string;
  struct Output {
    std::unique_ptr<Negotiated> stream;
    std::string protocol;
  };
  using Error = Infallible;

  std::vector<StreamProtocol> protocols;

  std::vector<Info> protocol_info() const {
    std::vector<Info> names;
    for (const auto& protocol : protocols) names.emplace_back(protocol.as_str());
    return names;
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated> stream, Info info) {
    return ready_future(tl::expected<Output, Error>(Output{std::move(stream), std::move(info)}));
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated> stream, Info info) {
    return upgrade_inbound(std::move(stream), std::move(info));
  }
};

/// The shared source of inbound request ids of one behaviour; the first id is 1.
using InboundIdCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
inline InboundIdCounter new_inbound_id_counter() { return std::make_shared<std::atomic<std::uint64_t>>(1); }

template <Codec C>
class RequestResponseHandler {
 public:
  using Request = typename C::Request;
  using Response = typename C::Response;
  using Event = ExchangeEvent<Request, Response>;

  using FromBehaviour = OutboundRequest<Request>;
  using ToBehaviour = Event;
  using InboundProtocol = ProtocolsUpgrade;
  using InboundOpenInfo = std::monostate;
  using OutboundProtocol = ProtocolsUpgrade;
  using OutboundOpenInfo = std::monostate;
  using ConnEvent = ConnectionEvent<ProtocolsUpgrade, std::monostate, ProtocolsUpgrade, std::monostate>;
  using HEvent = HandlerEvent<ProtocolsUpgrade, std::monostate, Event>;

  RequestResponseHandler(std::vector<StreamProtocol> accepted_protocols, C codec, Duration request_timeout,
                         InboundIdCounter inbound_ids, std::size_t capacity, std::shared_ptr<TimerSource> timers)
      : accepted_protocols_(std::move(accepted_protocols)),
        codec_(std::move(codec)),
        exchanges_(capacity, request_timeout, std::move(timers)),
        inbound_ids_(std::move(inbound_ids)) {
    auto [sender, receiver] = connection_channel<RequestMessage<Request, Response>>(0);
    request_sender_.emplace(std::move(sender));
    request_receiver_.emplace(std::move(receiver));
  }

  ProtocolOffer<ProtocolsUpgrade, std::monostate> listen_protocol() {
    return {ProtocolsUpgrade{accepted_protocols_}, std::monostate{}};
  }
  /// A request-response protocol has no wish of its own to keep a connection open.
  bool connection_keep_alive() { return false; }

  void on_behaviour_event(OutboundRequest<Request> request) { queued_requests_.push_back(std::move(request)); }

  void on_connection_event(ConnEvent event) {
    if (auto* inbound = std::get_if<typename ConnEvent::InboundNegotiated>(&event.value)) {
      on_inbound_stream(std::move(inbound->output));
    } else if (auto* outbound = std::get_if<typename ConnEvent::OutboundNegotiated>(&event.value)) {
      on_outbound_stream(std::move(outbound->output));
    } else if (auto* failed = std::get_if<typename ConnEvent::OutboundUpgradeError>(&event.value)) {
      on_outbound_failure(failed->error);
    }
  }

  Poll<HEvent> poll(Context& cx) {
    if (auto finished = exchanges_.poll_next(cx)) return notify(std::move(*finished));
    if (!queued_events_.empty()) {
      Event event = std::move(queued_events_.front());
      queued_events_.pop_front();
      return notify(std::move(event));
    }
    if (request_receiver_) {
      auto received = request_receiver_->poll_recv(cx);
      if (received.is_ready()) {
        if (received->has_value()) {
          auto& message = **received;
          return notify(Event(typename Event::RequestReceived{message.id, std::move(message.request),
                                                              std::move(message.reply)}));
        }
        request_receiver_.reset();
      }
    }
    if (!queued_requests_.empty()) {
      OutboundRequest<Request> request = std::move(queued_requests_.front());
      queued_requests_.pop_front();
      ProtocolsUpgrade upgrade{request.protocols};
      awaiting_stream_.push_back(std::move(request));
      return HEvent(typename HEvent::OutboundStreamRequest{
          ProtocolOffer<ProtocolsUpgrade, std::monostate>(std::move(upgrade), std::monostate{})});
    }
    return pending;
  }

  /// Nothing is delivered while closing: unfinished exchanges end with the connection.
  Poll<std::optional<Event>> poll_close(Context&) { return std::optional<Event>(); }

 private:
  static HEvent notify(Event event) { return HEvent(typename HEvent::Notify{std::move(event)}); }

  void on_inbound_stream(ProtocolsUpgrade::Output negotiated) {
    InboundRequestId id{inbound_ids_->fetch_add(1)};
    if (exchanges_.full()) {
      // Peers decide how often this happens: the line is held to a budget.
      static LogBudget at_capacity_log("[libp2p_request_response]", "dropped inbound stream");
      if (at_capacity_log.allow()) log_lines::dropped_at_capacity();
      return;
    }
    exchanges_.add(ExchangeKey{true, id.value},
                   inbound_exchange<C>(std::move(negotiated.stream), std::move(negotiated.protocol), codec_,
                                       *request_sender_, id));
  }

  void on_outbound_stream(ProtocolsUpgrade::Output negotiated) {
    OutboundRequest<Request> request = take_awaiting();
    if (exchanges_.full()) {
      queued_events_.push_back(Event(typename Event::OutboundFailed{
          request.request_id, IoError(IoErrorKind::Other, "max sub-streams reached")}));
      return;
    }
    OutboundRequestId id = request.request_id;
    exchanges_.add(ExchangeKey{false, id.value},
                   outbound_exchange<C>(std::move(negotiated.stream), std::move(negotiated.protocol), codec_,
                                        std::move(request)));
  }

  void on_outbound_failure(const StreamUpgradeFailure<Infallible>& failure) {
    OutboundRequestId id = take_awaiting().request_id;
    using Kind = StreamUpgradeFailure<Infallible>::Kind;
    switch (failure.kind()) {
      case Kind::Timeout: queued_events_.push_back(Event(typename Event::OutboundTimedOut{id})); return;
      case Kind::NegotiationFailed: queued_events_.push_back(Event(typename Event::OutboundUnsupported{id})); return;
      case Kind::Io: queued_events_.push_back(Event(typename Event::OutboundFailed{id, failure.io_error()})); return;
      case Kind::Upgrade: break;
    }
    program_fault("internal error: entered unreachable code");
  }

  // The connection reports exactly one outcome per stream request, in any order: streams and
  // requests pair up by arrival.
  OutboundRequest<Request> take_awaiting() {
    if (awaiting_stream_.empty()) program_fault("negotiated a stream without a pending message");
    OutboundRequest<Request> request = std::move(awaiting_stream_.front());
    awaiting_stream_.pop_front();
    return request;
  }

  std::vector<StreamProtocol> accepted_protocols_;
  C codec_;
  std::deque<Event> queued_events_;
  std::deque<OutboundRequest<Request>> queued_requests_;
  std::deque<OutboundRequest<Request>> awaiting_stream_;
  ExchangeSet<Event> exchanges_;
  std::optional<SlotSender<RequestMessage<Request, Response>>> request_sender_;
  InboundIdCounter inbound_ids_;
  std::optional<SlotReceiver<RequestMessage<Request, Response>>> request_receiver_;
};

}  // namespace corvetail::p2p::request_response
