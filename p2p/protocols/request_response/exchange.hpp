#pragma once
// The exchanges of a request-response protocol on one connection: the ids, what the handler
// reports to its behaviour, and the set of running exchanges with their cap and deadlines.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "p2p/core/futures_unordered.hpp"
#include "p2p/core/io_error.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/multistream_select/negotiated.hpp"
#include "p2p/protocols/request_response/codec.hpp"
#include "p2p/swarm/connection_channel.hpp"
#include "p2p/swarm/connection_protocols.hpp"

namespace corvetail::p2p::request_response {

struct InboundRequestId {
  std::uint64_t value = 0;
  bool operator==(const InboundRequestId&) const = default;
  auto operator<=>(const InboundRequestId&) const = default;
};

struct OutboundRequestId {
  std::uint64_t value = 0;
  bool operator==(const OutboundRequestId&) const = default;
  auto operator<=>(const OutboundRequestId&) const = default;
};

/// A request handed to a connection's handler; `protocols` are proposed in order.
template <class Request>
struct OutboundRequest {
  OutboundRequestId request_id;
  Request request;
  std::vector<StreamProtocol> protocols;
};

/// What a handler reports to its behaviour.
template <class Request, class Response>
struct ExchangeEvent {
  struct RequestReceived {
    InboundRequestId request_id;
    Request request;
    OneshotSender<Response> channel;  // dropping it omits the response
  };
  struct ResponseReceived {
    OutboundRequestId request_id;
    Response response;
  };
  struct ResponseSent {
    InboundRequestId request_id;
  };
  struct ResponseOmitted {
    InboundRequestId request_id;
  };
  struct OutboundTimedOut {
    OutboundRequestId request_id;
  };
  struct OutboundUnsupported {
    OutboundRequestId request_id;
  };
  struct OutboundFailed {
    OutboundRequestId request_id;
    IoError error;
  };
  struct InboundTimedOut {
    InboundRequestId request_id;
  };
  struct InboundFailed {
    InboundRequestId request_id;
    IoError error;
  };
  using Value = std::variant<RequestReceived, ResponseReceived, ResponseSent, ResponseOmitted, OutboundTimedOut,
                             OutboundUnsupported, OutboundFailed, InboundTimedOut, InboundFailed>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, ExchangeEvent> && std::is_constructible_v<Value, T &&>)
  ExchangeEvent(T&& event) : value(std::forward<T>(event)) {}
};

/// An inbound exchange's request on its way to the handler.
template <class Request, class Response>
struct RequestMessage {
  InboundRequestId id;
  Request request;
  OneshotSender<Response> reply;
};

/// Direction and id: an inbound and an outbound exchange with the same number never collide.
struct ExchangeKey {
  bool inbound;
  std::uint64_t id;
};

/// The running exchanges of one handler: at most `capacity`, each ended by its deadline
/// (looked at first) if it has not finished by then.
template <class Event>
class ExchangeSet {
 public:
  using Exchange = BoxFuture<tl::expected<Event, IoError>>;

  ExchangeSet(std::size_t capacity, Duration timeout, std::shared_ptr<TimerSource> timers)
      : capacity_(capacity), timeout_(timeout), timers_(std::move(timers)) {}

  bool full() const { return running_.size() >= capacity_; }

  void add(ExchangeKey key, Exchange exchange) {
    auto deadline = timers_->sleep(timeout_);
    running_.push(make_future<Event>([key, exchange = std::move(exchange),
                                      deadline = std::move(deadline)](Context& cx) mutable -> Poll<Event> {
      if (deadline->poll(cx).is_ready()) {
        exchange.reset();
        return timed_out(key);
      }
      auto done = exchange->poll(cx);
      if (done.is_pending()) return pending;
      if (done->has_value()) return std::move(done->value());
      return failed(key, std::move(done->error()));
    }));
    empty_waker_.wake();
  }

  /// The event of one finished exchange; nullopt when none has finished (the waker is kept,
  /// also by an empty set, which wakes it when an exchange is added).
  std::optional<Event> poll_next(Context& cx) {
    if (running_.empty()) {
      empty_waker_.register_waker(cx);
      return std::nullopt;
    }
    auto next = running_.poll_next(cx);
    if (next.is_pending() || !next->has_value()) return std::nullopt;
    return std::move(**next);
  }

 private:
  static Event timed_out(ExchangeKey key) {
    if (key.inbound) return Event(typename Event::InboundTimedOut{InboundRequestId{key.id}});
    return Event(typename Event::OutboundTimedOut{OutboundRequestId{key.id}});
  }
  static Event failed(ExchangeKey key, IoError error) {
    if (key.inbound) return Event(typename Event::InboundFailed{InboundRequestId{key.id}, std::move(error)});
    return Event(typename Event::OutboundFailed{OutboundRequestId{key.id}, std::move(error)});
  }

  std::size_t capacity_;
  Duration timeout_;
  std::shared_ptr<TimerSource> timers_;
  FuturesUnordered<Event> running_;
  WakerSlot empty_waker_;
};

/// Reads the peer's request, hands it to the handler, waits for the local answer, writes it
/// and closes the stream.
template <Codec C>
BoxFuture<tl::expected<ExchangeEvent<typename C::Request, typename C::Response>, IoError>> inbound_exchange(
    std::unique_ptr<Negotiated> stream, std::string protocol, C codec,
    SlotSender<RequestMessage<typename C::Request, typename C::Response>> requests, InboundRequestId id) {
  using Request = typename C::Request;
  using Response = typename C::Response;
  using Event = ExchangeEvent<Request, Response>;
  using Out = tl::expected<Event, IoError>;
  struct State {
    std::unique_ptr<Negotiated> stream;  // outlives every codec future below
    std::string protocol;
    C codec;
    std::optional<SlotSender<RequestMessage<Request, Response>>> requests;
    BoxFuture<IoResult<Request>> reading;
    std::optional<OneshotReceiver<Response>> reply;
    BoxFuture<IoResult<void>> writing;
    bool answered = false;
  };
  auto state = std::make_unique<State>(State{std::move(stream), std::move(protocol), std::move(codec),
                                             std::move(requests), nullptr, std::nullopt, nullptr});
  return make_future<Out>([state = std::move(state), id](Context& cx) mutable -> Poll<Out> {
    State& s = *state;
    if (s.requests) {
      if (!s.reading) s.reading = s.codec.read_request(s.protocol, *s.stream);
      auto read = s.reading->poll(cx);
      if (read.is_pending()) return pending;
      s.reading.reset();
      if (!read->has_value()) return Out(tl::unexpected(std::move(read->error())));
      auto [reply_tx, reply_rx] = oneshot<Response>();
      s.reply.emplace(std::move(reply_rx));
      (void)s.requests->try_send(RequestMessage<Request, Response>{id, std::move(**read), std::move(reply_tx)});
      s.requests.reset();
    }
    if (s.reply) {
      auto answer = s.reply->poll(cx);
      if (answer.is_pending()) return pending;
      s.reply.reset();
      if (answer->has_value()) {
        s.answered = true;
        s.writing = s.codec.write_response(s.protocol, *s.stream, std::move(**answer));
      }
    }
    if (s.writing) {
      auto written = s.writing->poll(cx);
      if (written.is_pending()) return pending;
      s.writing.reset();
      if (!written->has_value()) return Out(tl::unexpected(std::move(written->error())));
    }
    auto closed = s.stream->poll_close(cx);
    if (closed.is_pending()) return pending;
    if (!closed->has_value()) return Out(tl::unexpected(std::move(closed->error())));
    if (s.answered) return Out(Event(typename Event::ResponseSent{id}));
    return Out(Event(typename Event::ResponseOmitted{id}));
  });
}

/// Writes the local request, closes the sending side and reads the peer's response.
template <Codec C>
BoxFuture<tl::expected<ExchangeEvent<typename C::Request, typename C::Response>, IoError>> outbound_exchange(
    std::unique_ptr<Negotiated> stream, std::string protocol, C codec, OutboundRequest<typename C::Request> request) {
  using Request = typename C::Request;
  using Response = typename C::Response;
  using Event = ExchangeEvent<Request, Response>;
  using Out = tl::expected<Event, IoError>;
  enum class Stage { Writing, Closing, Reading };
  struct State {
    std::unique_ptr<Negotiated> stream;  // outlives every codec future below
    std::string protocol;
    C codec;
    std::optional<Request> request;
    OutboundRequestId id;
    Stage stage = Stage::Writing;
    BoxFuture<IoResult<void>> writing;
    BoxFuture<IoResult<Response>> reading;
  };
  auto state = std::make_unique<State>(State{std::move(stream), std::move(protocol), std::move(codec),
                                             std::move(request.request), request.request_id, Stage::Writing, {}, {}});
  return make_future<Out>([state = std::move(state)](Context& cx) mutable -> Poll<Out> {
    State& s = *state;
    if (s.stage == Stage::Writing) {
      if (!s.writing) {
        s.writing = s.codec.write_request(s.protocol, *s.stream, std::move(*s.request));
        s.request.reset();
      }
      auto written = s.writing->poll(cx);
      if (written.is_pending()) return pending;
      s.writing.reset();
      if (!written->has_value()) return Out(tl::unexpected(std::move(written->error())));
      s.stage = Stage::Closing;
    }
    if (s.stage == Stage::Closing) {
      auto closed = s.stream->poll_close(cx);
      if (closed.is_pending()) return pending;
      if (!closed->has_value()) return Out(tl::unexpected(std::move(closed->error())));
      s.stage = Stage::Reading;
    }
    if (!s.reading) s.reading = s.codec.read_response(s.protocol, *s.stream);
    auto read = s.reading->poll(cx);
    if (read.is_pending()) return pending;
    if (!read->has_value()) return Out(tl::unexpected(std::move(read->error())));
    return Out(Event(typename Event::ResponseReceived{s.id, std::move(**read)}));
  });
}

}  // namespace corvetail::p2p::request_response
