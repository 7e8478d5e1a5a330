/*
 * Both ways a connection can start, a dial and an incoming event, end in wrap(), which joins the
 * inner transport's future, a copy of the step and the connection's endpoint into one future. That
 * future drives the inner one to its output, hands the output to the step and then drives the
 * step's own future. Listening, removing listeners and polling for events go to the inner
 * transport, with only the error and future types changed. The output and error types are taken
 * from what the step returns.
 */
#pragma once
// AndThenTransport: runs one more asynchronous step on every new connection (private-network
// handshake, security upgrade, multiplexer upgrade).
//
//   auto secured = and_then_transport(std::move(tcp), [key](StreamBox stream, ConnectedPoint) {
//     return pnet_handshake(std::move(stream), key);   // a BoxFuture<tl::expected<O2, E2>>
//   });
// The step function is copied for every connection and runs only after the first stage
// succeeded, in the same poll. Errors are tagged: Left for the wrapped transport, Right for
// the step.
#include <optional>

#include "p2p/core/either.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/core/transport.hpp"

namespace corvetail::p2p {

namespace and_then_detail {
// The general form has no definition, so a step that returns something other than a BoxFuture is
// rejected at compile time.
template <class Fut>
struct FutureResult;
template <class T>
struct FutureResult<BoxFuture<T>> {
  using type = T;
};
}  // namespace and_then_detail

template <class Oi, class Ei, class F>
class AndThenTransport final
    : public Transport<typename and_then_detail::FutureResult<std::invoke_result_t<F, Oi&&, ConnectedPoint>>::type::value_type,
                       Either<Ei, typename and_then_detail::FutureResult<
                                      std::invoke_result_t<F, Oi&&, ConnectedPoint>>::type::error_type>> {
 public:
  using StepResult = typename and_then_detail::FutureResult<std::invoke_result_t<F, Oi&&, ConnectedPoint>>::type;
  using Output = typename StepResult::value_type;
  using StepError = typename StepResult::error_type;
  using Error = Either<Ei, StepError>;
  using Base = Transport<Output, Error>;

  AndThenTransport(TransportBox<Oi, Ei> inner, F step) : inner_(std::move(inner)), step_(std::move(step)) {}

  tl::expected<void, TransportError<Error>> listen_on(ListenerId id, const Multiaddr& address) override {
    auto listening = inner_->listen_on(id, address);
    if (!listening) return tl::unexpected(std::move(listening.error()).map_err([](auto e) { return Error::left(std::move(e)); }));
    return {};
  }
  bool remove_listener(ListenerId id) override { return inner_->remove_listener(id); }
  tl::expected<typename Base::ConnectionFuture, TransportError<Error>> dial(const Multiaddr& address,
                                                                           DialOpts options) override {
    auto dialing = inner_->dial(address, options);
    if (!dialing) return tl::unexpected(std::move(dialing.error()).map_err([](auto e) { return Error::left(std::move(e)); }));
    // The step is told the address as the caller gave it, with the role and port use taken from
    // the dial options.
    ConnectedPoint point = ConnectedPoint::Dialer{address, options.role, options.port_use};
    return wrap(std::move(*dialing), std::move(point));
  }
  Poll<typename Base::Event> poll(Context& cx) override {
    auto event = inner_->poll(cx);
    if (event.is_pending()) return pending;
    return std::move(*event)
        .map_upgrade([this](typename Transport<Oi, Ei>::ConnectionFuture upgrade, const Multiaddr& local,
                            const Multiaddr& remote) {
          // Wrapping an incoming connection starts nothing: the step waits until the new future is
          // polled and its first stage succeeds.
          return wrap(std::move(upgrade), ConnectedPoint::Listener{local, remote});
        })
        .map_err([](auto e) { return Error::left(std::move(e)); });
  }
  std::string type_name() const override { return "AndThen<" + inner_->type_name() + ">"; }

 private:
  // first_ doubles as the stage marker: while it is set the connection is still being made, and
  // once it is reset second_ is the one polled. second_ stays null until that switch, so first_
  // must not be null at construction.
  class AndThenFuture final : public Future<tl::expected<Output, Error>> {
   public:
    AndThenFuture(typename Transport<Oi, Ei>::ConnectionFuture first, F step, ConnectedPoint point)
        : first_(std::move(first)), args_(std::in_place, std::move(step), std::move(point)) {}

    Poll<tl::expected<Output, Error>> poll(Context& cx) override {
      if (first_) {
        auto polled = first_->poll(cx);
        if (polled.is_pending()) return pending;
        if (!polled->has_value()) return fail(Error::left(std::move(polled->error())));
        if (!args_) program_fault("AndThenFuture has already finished.");
        // Moving out of the optional leaves it engaged, hence the reset below. The step itself is
        // now a local that dies at the end of this block while second_ lives on, so the future it
        // returns must own what it needs and not refer to the step's captures.
        auto [step, point] = std::move(*args_);
        args_.reset();
        first_.reset();  // only the active stage stays allocated
        second_ = step(std::move(polled->value()), std::move(point));
      }
      // The new future is polled straight after the switch. Returning pending before that could
      // leave the task asleep, because the finished first stage has no more wakes to give and the
      // second has not seen a waker yet.
      auto polled = second_->poll(cx);
      if (polled.is_pending()) return pending;
      if (!polled->has_value()) return fail(Error::right(std::move(polled->error())));
      return tl::expected<Output, Error>(std::move(polled->value()));
    }

   private:
    static tl::expected<Output, Error> fail(Error error) { return tl::unexpected(std::move(error)); }

    typename Transport<Oi, Ei>::ConnectionFuture first_;
    BoxFuture<StepResult> second_;
    std::optional<std::pair<F, ConnectedPoint>> args_;
  };

  typename Base::ConnectionFuture wrap(typename Transport<Oi, Ei>::ConnectionFuture future, ConnectedPoint point) {
    // step_ is copied and not moved because later connections need it too, so F must be copyable,
    // and state it holds by value is not shared between connections.
    return std::make_unique<AndThenFuture>(std::move(future), step_, std::move(point));
  }

  TransportBox<Oi, Ei> inner_;
  F step_;
};

template <class Oi, class Ei, class F>
auto and_then_transport(TransportBox<Oi, Ei> inner, F step) {
  using T = AndThenTransport<Oi, Ei, F>;
  // The step's type vanishes from the result, so a further combinator sees only the output and
  // error types.
  return TransportBox<typename T::Output, typename T::Error>(std::make_unique<T>(std::move(inner), std::move(step)));
}

}  // namespace corvetail::p2p
