#pragma once
// Boxed: a transport whose errors are all IoErrors, as a swarm holds it.
//
//   TransportBox<Out, IoError> boxed = box_transport(std::move(stack));
// A refusal stays a refusal with the same address (so a choice can still try its next
// alternative); any other error, in results, futures and listener events, becomes an IoError
// of kind Other wrapping the inner error.
#include "p2p/core/transport.hpp"

namespace corvetail::p2p {

template <class O, class E>
class BoxedTransport final : public Transport<O, IoError> {
 public:
  using Base = Transport<O, IoError>;
  explicit BoxedTransport(TransportBox<O, E> inner) : inner_(std::move(inner)) {}

  tl::expected<void, TransportError<IoError>> listen_on(ListenerId id, const Multiaddr& address) override {
    auto listening = inner_->listen_on(id, address);
    if (!listening) return tl::unexpected(std::move(listening.error()).map_err(wrap));
    return {};
  }
  bool remove_listener(ListenerId id) override { return inner_->remove_listener(id); }
  tl::expected<typename Base::ConnectionFuture, TransportError<IoError>> dial(const Multiaddr& address,
                                                                              DialOpts options) override {
    auto dialing = inner_->dial(address, options);
    if (!dialing) return tl::unexpected(std::move(dialing.error()).map_err(wrap));
    return box_future(std::move(*dialing));
  }
  Poll<typename Base::Event> poll(Context& cx) override {
    auto event = inner_->poll(cx);
    if (event.is_pending()) return pending;
    return std::move(*event).map_upgrade(box_future).map_err(wrap);
  }
  std::string type_name() const override { return "Boxed<" + inner_->type_name() + ">"; }

 private:
  static IoError wrap(E error) { return IoError::wrap(IoErrorKind::Other, std::move(error)); }
  static typename Base::ConnectionFuture box_future(typename Transport<O, E>::ConnectionFuture future) {
    return map_future(std::move(future), [](tl::expected<O, E> result) -> tl::expected<O, IoError> {
      if (!result) return tl::unexpected(wrap(std::move(result.error())));
      return std::move(*result);
    });
  }

  TransportBox<O, E> inner_;
};

template <class O, class E>
TransportBox<O, IoError> box_transport(TransportBox<O, E> inner) {
  return std::make_unique<BoxedTransport<O, E>>(std::move(inner));
}

}  // namespace corvetail::p2p
