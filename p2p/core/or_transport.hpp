#pragma once
// OrTransport: a choice of two transports. Every listen request and dial goes to the first and,
// only when the first refuses the address, to the second; events come from the first while it
// has any, then from the second. Outputs and errors are tagged Left (first) or Right (second).
//
//   auto choice = or_transport(std::move(relayed), std::move(dns));
#include <string>

#include "p2p/core/either.hpp"
#include "p2p/core/transport.hpp"

namespace corvetail::p2p {

// The choice's log lines, written once in or_transport.cpp rather than in every instantiation.
namespace or_transport_log {
void attempt_listen(const std::string& transport, const Multiaddr& address);
void listen_refused(const std::string& transport, const Multiaddr& address);
void attempt_dial(const std::string& transport, const Multiaddr& address);
void attempt_second_dial(const std::string& transport, const Multiaddr& address);
void dial_refused(const std::string& transport, const Multiaddr& address);
}  // namespace or_transport_log

template <class O1, class E1, class O2, class E2>
class OrTransport final : public Transport<Either<O1, O2>, Either<E1, E2>> {
 public:
  using Output = Either<O1, O2>;
  using Error = Either<E1, E2>;
  using Base = Transport<Output, Error>;

  OrTransport(TransportBox<O1, E1> first, TransportBox<O2, E2> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  tl::expected<void, TransportError<Error>> listen_on(ListenerId id, const Multiaddr& address) override {
    or_transport_log::attempt_listen(first_->type_name(), address);
    auto first = first_->listen_on(id, address);
    if (first) return {};
    if (!first.error().is_not_supported()) return tl::unexpected(std::move(first.error()).map_err([](auto e) { return Error::left(std::move(e)); }));
    Multiaddr refused = std::move(first.error().address());
    or_transport_log::listen_refused(first_->type_name(), refused);

    or_transport_log::attempt_listen(second_->type_name(), refused);
    auto second = second_->listen_on(id, refused);
    if (second) return {};
    if (!second.error().is_not_supported()) return tl::unexpected(std::move(second.error()).map_err([](auto e) { return Error::right(std::move(e)); }));
    or_transport_log::listen_refused(second_->type_name(), second.error().address());
    return tl::unexpected(TransportError<Error>::not_supported(std::move(second.error().address())));
  }

  bool remove_listener(ListenerId id) override { return first_->remove_listener(id) || second_->remove_listener(id); }

  tl::expected<typename Base::ConnectionFuture, TransportError<Error>> dial(const Multiaddr& address,
                                                                           DialOpts options) override {
    or_transport_log::attempt_dial(first_->type_name(), address);
    auto first = first_->dial(address, options);
    if (first) return tag_left(std::move(*first));
    if (!first.error().is_not_supported()) return tl::unexpected(std::move(first.error()).map_err([](auto e) { return Error::left(std::move(e)); }));
    Multiaddr refused = std::move(first.error().address());
    or_transport_log::dial_refused(first_->type_name(), refused);

    or_transport_log::attempt_second_dial(second_->type_name(), refused);
    auto second = second_->dial(refused, options);
    if (second) return tag_right(std::move(*second));
    if (!second.error().is_not_supported()) return tl::unexpected(std::move(second.error()).map_err([](auto e) { return Error::right(std::move(e)); }));
    or_transport_log::dial_refused(second_->type_name(), second.error().address());
    return tl::unexpected(TransportError<Error>::not_supported(std::move(second.error().address())));
  }

  Poll<typename Base::Event> poll(Context& cx) override {
    auto first = first_->poll(cx);
    if (first.is_ready()) return std::move(*first).map_upgrade(tag_left).map_err([](auto e) { return Error::left(std::move(e)); });
    auto second = second_->poll(cx);
    if (second.is_ready()) return std::move(*second).map_upgrade(tag_right).map_err([](auto e) { return Error::right(std::move(e)); });
    return pending;
  }

  std::string type_name() const override {
    return "OrTransport<" + first_->type_name() + ", " + second_->type_name() + ">";
  }

 private:
  static typename Base::ConnectionFuture tag_left(typename Transport<O1, E1>::ConnectionFuture future) {
    return map_future(std::move(future), [](tl::expected<O1, E1> result) -> tl::expected<Output, Error> {
      if (!result) return tl::unexpected(Error::left(std::move(result.error())));
      return Output::left(std::move(*result));
    });
  }
  static typename Base::ConnectionFuture tag_right(typename Transport<O2, E2>::ConnectionFuture future) {
    return map_future(std::move(future), [](tl::expected<O2, E2> result) -> tl::expected<Output, Error> {
      if (!result) return tl::unexpected(Error::right(std::move(result.error())));
      return Output::right(std::move(*result));
    });
  }

  TransportBox<O1, E1> first_;
  TransportBox<O2, E2> second_;
};

template <class O1, class E1, class O2, class E2>
TransportBox<Either<O1, O2>, Either<E1, E2>> or_transport(TransportBox<O1, E1> first, TransportBox<O2, E2> second) {
  return std::make_unique<OrTransport<O1, E1, O2, E2>>(std::move(first), std::move(second));
}

}  // namespace corvetail::p2p
