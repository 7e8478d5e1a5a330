/*
 * Races each connection future against a sleep, and the error type tells which of the two ended
 * it. dial() and poll() pass the inner transport's futures to bound(), which pairs each with a
 * sleep of the limit for its direction. The joined future then polls the connection first and the
 * sleep second.
 */
#pragma once
// DeadlineTransport: bounds the time a connection may take from dial (or from the Incoming
// event) to its output. A connection that becomes ready in the poll in which the deadline
// passes is still delivered.
//
//   auto bounded = deadline_transport(std::move(stack), timers, 10s, 10s);
#include "p2p/core/timer.hpp"
#include "p2p/core/transport.hpp"

namespace corvetail::p2p {

// An empty inner_ stands for the timeout, so no separate kind is stored and the two factories are
// the only way to build one from parts.
template <class E>
class DeadlineError {
 public:
  static DeadlineError timeout() { return DeadlineError(std::nullopt); }
  static DeadlineError other(E error) { return DeadlineError(std::optional<E>(std::move(error))); }

  bool is_timeout() const { return !inner_.has_value(); }
  // Call this only when is_timeout() is false; after a timeout there is no value to refer to.
  const E& error() const { return *inner_; }

  std::string to_string() const { return inner_ ? error_text(*inner_) : "Timeout has been reached"; }
  std::string debug() const {
    if (!inner_) return "Timeout";
    // An E without debug() falls back to its text: if that is "refused", this gives
    // "Other(refused)" while to_string() gives plain "refused".
    if constexpr (requires(const E& e) { e.debug(); }) {
      return "Other(" + inner_->debug() + ")";
    } else {
      return "Other(" + error_text(*inner_) + ")";
    }
  }

 private:
  explicit DeadlineError(std::optional<E> inner) : inner_(std::move(inner)) {}
  std::optional<E> inner_;
};

template <class O, class E>
class DeadlineTransport final : public Transport<O, DeadlineError<E>> {
 public:
  using Error = DeadlineError<E>;
  using Base = Transport<O, Error>;

  DeadlineTransport(TransportBox<O, E> inner, std::shared_ptr<TimerSource> timers, Duration outgoing_timeout,
                    Duration incoming_timeout)
      : inner_(std::move(inner)),
        timers_(std::move(timers)),
        outgoing_timeout_(outgoing_timeout),
        incoming_timeout_(incoming_timeout) {}

  tl::expected<void, TransportError<Error>> listen_on(ListenerId id, const Multiaddr& address) override {
    auto listening = inner_->listen_on(id, address);
    // A failure to listen is reported as other and never as a timeout, since no sleep is involved
    // here.
    if (!listening) return tl::unexpected(std::move(listening.error()).map_err(Error::other));
    return {};
  }
  bool remove_listener(ListenerId id) override { return inner_->remove_listener(id); }
  tl::expected<typename Base::ConnectionFuture, TransportError<Error>> dial(const Multiaddr& address,
                                                                           DialOpts options) override {
    auto dialing = inner_->dial(address, options);
    if (!dialing) return tl::unexpected(std::move(dialing.error()).map_err(Error::other));
    return bound(std::move(*dialing), outgoing_timeout_);
  }
  Poll<typename Base::Event> poll(Context& cx) override {
    auto event = inner_->poll(cx);
    if (event.is_pending()) return pending;
    return std::move(*event)
        .map_upgrade([this](typename Transport<O, E>::ConnectionFuture upgrade) {
          return bound(std::move(upgrade), incoming_timeout_);
        })
        .map_err(Error::other);
  }
  std::string type_name() const override { return "DeadlineTransport<" + inner_->type_name() + ">"; }

 private:
  class DeadlineFuture final : public Future<tl::expected<O, Error>> {
   public:
    DeadlineFuture(typename Transport<O, E>::ConnectionFuture inner, std::unique_ptr<Sleep> timer)
        : inner_(std::move(inner)), timer_(std::move(timer)) {}
    Poll<tl::expected<O, Error>> poll(Context& cx) override {
      // With a 10 s limit, a task that is first polled again at 11 s still gets its connection if
      // the inner future is ready by then; asking the timer first would discard it.
      auto polled = inner_->poll(cx);
      if (polled.is_ready()) {
        if (!polled->has_value()) return tl::expected<O, Error>(tl::unexpected(Error::other(std::move(polled->error()))));
        return tl::expected<O, Error>(std::move(polled->value()));
      }
      // When this returns pending, both the connection and the sleep have been polled with cx, so
      // either can wake the task. Without this poll, a peer that goes silent would leave the
      // future pending for good.
      if (timer_->poll(cx).is_pending()) return pending;
      // The unfinished inner future is not dropped here; it lives until the owner drops this one.
      return tl::expected<O, Error>(tl::unexpected(Error::timeout()));
    }

   private:
    typename Transport<O, E>::ConnectionFuture inner_;
    std::unique_ptr<Sleep> timer_;
  };

  typename Base::ConnectionFuture bound(typename Transport<O, E>::ConnectionFuture future, Duration timeout) {
    // The sleep is created along with the future, not at its first poll, so time the future spends
    // waiting to be polled counts against the limit.
    return std::make_unique<DeadlineFuture>(std::move(future), timers_->sleep(timeout));
  }

  TransportBox<O, E> inner_;
  std::shared_ptr<TimerSource> timers_;
  Duration outgoing_timeout_;
  Duration incoming_timeout_;
};

// Both limits have the same type, so swapping them compiles: outgoing comes first, incoming
// second.
template <class O, class E>
TransportBox<O, DeadlineError<E>> deadline_transport(TransportBox<O, E> inner, std::shared_ptr<TimerSource> timers,
                                                     Duration outgoing_timeout, Duration incoming_timeout) {
  return std::make_unique<DeadlineTransport<O, E>>(std::move(inner), std::move(timers), outgoing_timeout,
                                                   incoming_timeout);
}

}  // namespace corvetail::p2p
