#pragma once
// Transport<O, E>: anything that listens for and dials peer connections.
//
// Four operations, always in this order in every transport and combinator:
//   listen_on(id, address)  -> ok, or TransportError (MultiaddrNotSupported = "not mine")
//   remove_listener(id)     -> whether this transport had that listener
//   dial(address, options)  -> a future of the connection's output O, or TransportError
//   poll(cx)                -> the next TransportEvent, or pending (woken when one is due)
// A refusal (MultiaddrNotSupported) starts nothing and hands the address back unchanged, so a
// choice of transports can offer it to the next one. Pending connections are futures that
// yield O or E exactly once; accepted ones come inside `Incoming` events. Every transport has
// a fixed `type_name` naming its type and composition (used in log lines).
#include <memory>
#include <string>

#include "p2p/core/future.hpp"
#include "p2p/core/transport_types.hpp"

namespace corvetail::p2p {

template <class O, class E>
class Transport {
 public:
  using Output = O;
  using Error = E;
  /// A pending connection (from `dial`, or inside `Incoming`).
  using ConnectionFuture = BoxFuture<tl::expected<O, E>>;
  using Event = TransportEvent<ConnectionFuture, E>;

  virtual ~Transport() = default;

  virtual tl::expected<void, TransportError<E>> listen_on(ListenerId id, const Multiaddr& address) = 0;
  virtual bool remove_listener(ListenerId id) = 0;
  virtual tl::expected<ConnectionFuture, TransportError<E>> dial(const Multiaddr& address, DialOpts options) = 0;
  virtual Poll<Event> poll(Context& cx) = 0;
  virtual std::string type_name() const = 0;
};

template <class O, class E>
using TransportBox = std::unique_ptr<Transport<O, E>>;

/// Handles no address and never reports an event: the neutral first alternative of a choice.
template <class O, class E>
class DummyTransport final : public Transport<O, E> {
 public:
  using Base = Transport<O, E>;
  tl::expected<void, TransportError<E>> listen_on(ListenerId, const Multiaddr& address) override {
    return tl::unexpected(TransportError<E>::not_supported(address));
  }
  bool remove_listener(ListenerId) override { return false; }
  tl::expected<typename Base::ConnectionFuture, TransportError<E>> dial(const Multiaddr& address, DialOpts) override {
    return tl::unexpected(TransportError<E>::not_supported(address));
  }
  Poll<typename Base::Event> poll(Context&) override { return pending; }
  std::string type_name() const override { return "DummyTransport"; }
};

}  // namespace corvetail::p2p
