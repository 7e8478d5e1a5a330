#pragma once
// ConnectionHandler: the connection-side half of a protocol. A connection owns exactly one
// handler (protocols are joined into one by the combinators) and calls it from its task only.
//
// A handler type H names six types and offers six operations:
//   using FromBehaviour = ...;      // commands from its behaviour (Infallible: none)
//   using ToBehaviour = ...;        // events for its behaviour
//   using InboundProtocol = ...;    // an upgrade (p2p/core/upgrade.hpp) for inbound streams
//   using InboundOpenInfo = ...;    // travels with an inbound stream back to the handler
//   using OutboundProtocol = ...;   // the upgrade of an outbound stream request
//   using OutboundOpenInfo = ...;   // travels with an outbound request back to the handler
//   ProtocolOffer<InboundProtocol, InboundOpenInfo> listen_protocol();
//   bool connection_keep_alive();
//   Poll<HandlerEventOf<H>> poll(Context&);                       // pending: no event yet
//   Poll<std::optional<ToBehaviour>> poll_close(Context&);        // nullopt: nothing left
//   void on_behaviour_event(FromBehaviour);
//   void on_connection_event(ConnectionEventOf<H>);
#include <chrono>
#include <concepts>
#include <optional>
#include <utility>
#include <variant>

#include "p2p/core/io_error.hpp"
#include "p2p/core/poll.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/core/upgrade.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/swarm/connection_protocols.hpp"

namespace corvetail::p2p {

/// The time a stream may take to be negotiated and upgraded unless its handler says otherwise.
inline constexpr Duration kDefaultStreamTimeout = std::chrono::seconds(10);

/// What a handler offers for inbound streams, or hands over when it wants an outbound stream.
template <class U, class I>
struct ProtocolOffer {
  U upgrade;
  I info;
  Duration timeout = kDefaultStreamTimeout;

  ProtocolOffer(U upgrade, I info, Duration timeout = kDefaultStreamTimeout)
      : upgrade(std::move(upgrade)), info(std::move(info)), timeout(timeout) {}
};

/// Why a stream did not reach its handler's protocol code.
template <class E>
class StreamUpgradeFailure {
 public:
  enum class Kind { Timeout, Upgrade, NegotiationFailed, Io };

  static StreamUpgradeFailure timeout() { return StreamUpgradeFailure(Kind::Timeout); }
  static StreamUpgradeFailure negotiation_failed() { return StreamUpgradeFailure(Kind::NegotiationFailed); }
  static StreamUpgradeFailure upgrade(E error) {
    StreamUpgradeFailure failure(Kind::Upgrade);
    failure.upgrade_.emplace(std::move(error));
    return failure;
  }
  static StreamUpgradeFailure io(IoError error) {
    StreamUpgradeFailure failure(Kind::Io);
    failure.io_.emplace(std::move(error));
    return failure;
  }

  Kind kind() const { return kind_; }
  /// Only for `Upgrade`.
  E& upgrade_error() { return *upgrade_; }
  const E& upgrade_error() const { return *upgrade_; }
  /// Only for `Io`.
  const IoError& io_error() const { return *io_; }

  /// The same failure with the upgrade's error replaced by f(error).
  template <class F>
  auto map_upgrade_error(F&& f) && -> StreamUpgradeFailure<std::invoke_result_t<F, E&&>> {
    using Out = StreamUpgradeFailure<std::invoke_result_t<F, E&&>>;
    switch (kind_) {
      case Kind::Timeout: return Out::timeout();
      case Kind::NegotiationFailed: return Out::negotiation_failed();
      case Kind::Io: return Out::io(std::move(*io_));
      case Kind::Upgrade: break;
    }
    return Out::upgrade(std::forward<F>(f)(std::move(*upgrade_)));
  }

 private:
  explicit StreamUpgradeFailure(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<E> upgrade_;
  std::optional<IoError> io_;
};

/// What a handler's poll yields.
template <class U, class I, class E>
struct HandlerEvent {
  /// Ask the connection to open an outbound stream and negotiate the offer on it.
  struct OutboundStreamRequest {
    ProtocolOffer<U, I> offer;
  };
  /// The handler learnt that the remote's set of protocols changed.
  struct RemoteProtocolsReport {
    ProtocolsChange change;
  };
  /// An event for the handler's behaviour.
  struct Notify {
    E event;
  };
  using Value = std::variant<OutboundStreamRequest, RemoteProtocolsReport, Notify>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, HandlerEvent> && std::is_constructible_v<Value, T &&>)
  HandlerEvent(T&& event) : value(std::forward<T>(event)) {}
};

/// What a connection hands to its handler's on_connection_event.
template <class InU, class InI, class OutU, class OutI>
struct ConnectionEvent {
  struct InboundNegotiated {
    typename InU::Output output;
    InI info;
  };
  struct OutboundNegotiated {
    typename OutU::Output output;
    OutI info;
  };
  struct AddressChange {
    Multiaddr new_address;
  };
  struct OutboundUpgradeError {
    OutI info;
    StreamUpgradeFailure<typename OutU::Error> error;
  };
  struct InboundUpgradeError {
    InI info;
    typename InU::Error error;
  };
  struct LocalProtocolsChange {
    ProtocolsChange change;
  };
  struct RemoteProtocolsChange {
    ProtocolsChange change;
  };
  using Value = std::variant<InboundNegotiated, OutboundNegotiated, AddressChange, OutboundUpgradeError,
                             InboundUpgradeError, LocalProtocolsChange, RemoteProtocolsChange>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, ConnectionEvent> && std::is_constructible_v<Value, T &&>)
  ConnectionEvent(T&& event) : value(std::forward<T>(event)) {}
};

template <class H>
using HandlerEventOf = HandlerEvent<typename H::OutboundProtocol, typename H::OutboundOpenInfo, typename H::ToBehaviour>;
template <class H>
using ConnectionEventOf = ConnectionEvent<typename H::InboundProtocol, typename H::InboundOpenInfo,
                                          typename H::OutboundProtocol, typename H::OutboundOpenInfo>;
template <class H>
using InboundOfferOf = ProtocolOffer<typename H::InboundProtocol, typename H::InboundOpenInfo>;
template <class H>
using OutboundOfferOf = ProtocolOffer<typename H::OutboundProtocol, typename H::OutboundOpenInfo>;

template <class H>
concept ConnectionHandler = requires(H& handler, Context& cx, typename H::FromBehaviour command,
                                     ConnectionEventOf<H> event) {
  typename H::FromBehaviour;
  typename H::ToBehaviour;
  typename H::InboundProtocol;
  typename H::InboundOpenInfo;
  typename H::OutboundProtocol;
  typename H::OutboundOpenInfo;
  { handler.listen_protocol() } -> std::same_as<InboundOfferOf<H>>;
  { handler.connection_keep_alive() } -> std::convertible_to<bool>;
  { handler.poll(cx) } -> std::same_as<Poll<HandlerEventOf<H>>>;
  { handler.poll_close(cx) } -> std::same_as<Poll<std::optional<typename H::ToBehaviour>>>;
  handler.on_behaviour_event(std::move(command));
  handler.on_connection_event(std::move(event));
};

/// The protocol names an upgrade offers, in its order.
template <class U>
std::vector<std::string> upgrade_protocol_names(const U& upgrade) {
  std::vector<std::string> names;
  append_protocol_names(upgrade, names);
  return names;
}

/// Appends the names of `handler.listen_protocol().upgrade`, in its order. A composed handler
/// walks its members instead: building its whole offer moves every member's upgrade and info
/// once per level of nesting, and a connection looks at these names on every pass.
template <class H>
void append_listen_protocol_names(H& handler, std::vector<std::string>& names) {
  if constexpr (requires { handler.append_listen_protocol_names(names); }) {
    handler.append_listen_protocol_names(names);
  } else {
    append_protocol_names(handler.listen_protocol().upgrade, names);
  }
}

template <class H>
std::vector<std::string> listen_protocol_names(H& handler) {
  std::vector<std::string> names;
  append_listen_protocol_names(handler, names);
  return names;
}

}  // namespace corvetail::p2p
