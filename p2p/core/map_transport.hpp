/*
 * Passes the output of each connection, dialed or incoming, through a function along with a
 * ConnectedPoint. Listener calls go straight to the inner transport, while dial and poll send the
 * connection futures they receive through wrap. The future made there owns its own copy of the
 * function and the point, and uses them once the inner future succeeds.
 */
#pragma once
// MapTransport: changes what a transport's connections yield.
//
//   auto boxed_muxers = map_transport(std::move(stack), [](auto output, ConnectedPoint) { ... });
// The function gets the connection's output and how the connection came about (Dialer with
// the dialed address, or Listener with the addresses of the Incoming event); it is copied for
// every connection. Errors pass unchanged and never reach the function.
#include <optional>

#include "p2p/core/program_fault.hpp"
#include "p2p/core/transport.hpp"

namespace corvetail::p2p {

// The new output type is whatever F returns for an rvalue Oi and a ConnectedPoint. E is the same
// on both sides, so inner errors need no conversion.
template <class Oi, class E, class F>
class MapTransport final : public Transport<std::invoke_result_t<F, Oi&&, ConnectedPoint>, E> {
 public:
  using Output = std::invoke_result_t<F, Oi&&, ConnectedPoint>;
  using Base = Transport<Output, E>;

  MapTransport(TransportBox<Oi, E> inner, F function) : inner_(std::move(inner)), function_(std::move(function)) {}

  tl::expected<void, TransportError<E>> listen_on(ListenerId id, const Multiaddr& address) override {
    return inner_->listen_on(id, address);
  }
  bool remove_listener(ListenerId id) override { return inner_->remove_listener(id); }
  tl::expected<typename Base::ConnectionFuture, TransportError<E>> dial(const Multiaddr& address,
                                                                       DialOpts options) override {
    auto dialing = inner_->dial(address, options);
    // A dial refused at once returns here, before a point is built or the function copied.
    if (!dialing) return tl::unexpected(std::move(dialing.error()));
    ConnectedPoint point = ConnectedPoint::Dialer{address, options.role, options.port_use};
    return wrap(std::move(*dialing), std::move(point));
  }
  Poll<typename Base::Event> poll(Context& cx) override {
    auto event = inner_->poll(cx);
    if (event.is_pending()) return pending;
    return std::move(*event).map_upgrade(
        [this](typename Transport<Oi, E>::ConnectionFuture upgrade, const Multiaddr& local, const Multiaddr& remote) {
          return wrap(std::move(upgrade), ConnectedPoint::Listener{local, remote});
        });
  }
  // Nested maps show in the name: an inner "X" mapped twice reads "Map<Map<X>>".
  std::string type_name() const override { return "Map<" + inner_->type_name() + ">"; }

 private:
  class MapFuture final : public Future<tl::expected<Output, E>> {
   public:
    MapFuture(typename Transport<Oi, E>::ConnectionFuture inner, F function, ConnectedPoint point)
        : inner_(std::move(inner)), args_(std::in_place, std::move(function), std::move(point)) {}
    Poll<tl::expected<Output, E>> poll(Context& cx) override {
      auto polled = inner_->poll(cx);
      if (polled.is_pending()) return pending;
      if (!polled->has_value()) return tl::expected<Output, E>(tl::unexpected(std::move(polled->error())));
      // The first success empties args_, so a second one faults here instead of calling the
      // function with moved-from values.
      if (!args_) program_fault("MapFuture has already finished.");
      auto [function, point] = std::move(*args_);
      // Cleared before the function runs, so the future counts as finished even if that call
      // throws.
      args_.reset();
      return tl::expected<Output, E>(function(std::move(polled->value()), std::move(point)));
    }

   private:
    typename Transport<Oi, E>::ConnectionFuture inner_;
    std::optional<std::pair<F, ConnectedPoint>> args_;
  };

  typename Base::ConnectionFuture wrap(typename Transport<Oi, E>::ConnectionFuture future, ConnectedPoint point) {
    // function_ is copied, not moved, because later connections need it too. The MapFuture keeps
    // no reference to this transport.
    return std::make_unique<MapFuture>(std::move(future), function_, std::move(point));
  }

  TransportBox<Oi, E> inner_;
  F function_;
};

template <class Oi, class E, class F>
TransportBox<std::invoke_result_t<F, Oi&&, ConnectedPoint>, E> map_transport(TransportBox<Oi, E> inner, F function) {
  // Deduces F from the argument, so a lambda, whose type has no name, can be passed directly.
  return std::make_unique<MapTransport<Oi, E, F>>(std::move(inner), std::move(function));
}

}  // namespace corvetail::p2p
