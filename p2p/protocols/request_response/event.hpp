#pragma once
// What a request-response behaviour reports to the application. No event names a connection:
// ids are unique per direction within one behaviour, and an inbound and an outbound request
// may carry the same number.
#include <optional>
#include <utility>
#include <variant>

#include "p2p/core/oneshot.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/request_response/exchange.hpp"
#include "p2p/protocols/request_response/failures.hpp"

namespace corvetail::p2p::request_response {

/// Where the answer to one received request goes; consumed by `Behaviour::send_response`.
/// Dropping it unanswered ends the request with ResponseOmission.
template <class Resp>
class ResponseChannel {
 public:
  explicit ResponseChannel(OneshotSender<Resp> sender) : sender_(std::move(sender)) {}

  /// Whether the stream waiting for the answer is gone (closed connection, time limit).
  bool is_open() const { return !sender_.is_canceled(); }

  /// The response back when the stream that waited for it is gone.
  std::optional<Resp> send(Resp response) {
    if (!is_open()) return response;
    // The stream may go between the check and the hand-over; the response is lost with it.
    (void)sender_.send(std::move(response));
    return std::nullopt;
  }

 private:
  OneshotSender<Resp> sender_;
};

template <class Req, class Resp>
struct RequestResponseMessage {
  struct Request {
    InboundRequestId request_id;
    Req request;
    ResponseChannel<Resp> channel;
  };
  struct Response {
    OutboundRequestId request_id;
    Resp response;
  };
  std::variant<Request, Response> value;
};

template <class Req, class Resp>
struct RequestResponseEvent {
  struct Message {
    PeerId peer;
    RequestResponseMessage<Req, Resp> message;
  };
  struct OutboundFailure {
    PeerId peer;
    OutboundRequestId request_id;
    request_response::OutboundFailure error;
  };
  struct InboundFailure {
    PeerId peer;
    InboundRequestId request_id;
    request_response::InboundFailure error;
  };
  struct ResponseSent {
    PeerId peer;
    InboundRequestId request_id;
  };
  using Value = std::variant<Message, OutboundFailure, InboundFailure, ResponseSent>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, RequestResponseEvent> && std::is_constructible_v<Value, T &&>)
  RequestResponseEvent(T&& event) : value(std::forward<T>(event)) {}
};

}  // namespace corvetail::p2p::request_response
