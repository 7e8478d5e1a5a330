#pragma once
// NetworkBehaviour: the swarm-side half of the protocols of a swarm. The swarm asks it to
// admit connections and build their handlers, tells it what happens (`FromSwarm`), hands it
// its handlers' events, and polls it for commands (`ToSwarm`).
//
// A behaviour type B names two types and offers eight operations:
//   using Handler = ...;        // its ConnectionHandler, one per connection
//   using ToSwarmEvent = ...;   // what it hands to the swarm's owner
//   tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(id, local, send_back);
//   tl::expected<std::vector<Multiaddr>, ConnectionDenied>
//       handle_pending_outbound_connection(id, optional peer, addresses, role_override);
//   tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(id, peer, local, send_back);
//   tl::expected<Handler, ConnectionDenied>
//       handle_established_outbound_connection(id, peer, address, role_override, port_use);
//   void on_swarm_event(const FromSwarm&);
//   void on_connection_handler_event(PeerId, ConnectionId, Handler::ToBehaviour);
//   Poll<ToSwarmOf<B>> poll(Context&);
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "p2p/swarm/connection_handler.hpp"
#include "p2p/swarm/dial_error.hpp"

namespace corvetail::p2p {

/// What the swarm tells its behaviour. Payloads are borrowed for the call; a behaviour that
/// keeps a value copies it.
struct FromSwarm {
  struct ConnectionEstablished {
    const PeerId& peer_id;
    ConnectionId connection_id;
    const ConnectionEndpoint& endpoint;
    std::span<const Multiaddr> failed_addresses;
    std::size_t other_established;
  };
  struct ConnectionClosed {
    const PeerId& peer_id;
    ConnectionId connection_id;
    const ConnectionEndpoint& endpoint;
    const ConnectionError* cause;  // null: closed without error
    std::size_t remaining_established;
  };
  struct AddressChange {
    const PeerId& peer_id;
    ConnectionId connection_id;
    const ConnectionEndpoint& old_endpoint;
    const ConnectionEndpoint& new_endpoint;
  };
  struct DialFailure {
    const std::optional<PeerId>& peer_id;
    ConnectionId connection_id;
    const DialError& error;
  };
  struct ListenFailure {
    const std::optional<PeerId>& peer_id;
    const Multiaddr& local_addr;
    const Multiaddr& send_back_addr;
    const ListenError& error;
    ConnectionId connection_id;
  };
  struct NewListener {
    ListenerId listener_id;
  };
  struct NewListenAddr {
    ListenerId listener_id;
    const Multiaddr& address;
  };
  struct ExpiredListenAddr {
    ListenerId listener_id;
    const Multiaddr& address;
  };
  struct ListenerError {
    ListenerId listener_id;
    std::string_view error;  // the error's text
  };
  struct ListenerClosed {
    ListenerId listener_id;
    const tl::expected<void, IoError>& reason;
  };
  struct ExternalAddrCandidate {
    const Multiaddr& address;
  };
  struct ExternalAddrConfirmed {
    const Multiaddr& address;
  };
  struct ExternalAddrExpired {
    const Multiaddr& address;
  };
  struct PeerExternalAddr {
    const PeerId& peer_id;
    const Multiaddr& address;
  };
  using Value = std::variant<ConnectionEstablished, ConnectionClosed, AddressChange, DialFailure, ListenFailure,
                             NewListener, NewListenAddr, ExpiredListenAddr, ListenerError, ListenerClosed,
                             ExternalAddrCandidate, ExternalAddrConfirmed, ExternalAddrExpired, PeerExternalAddr>;
  Value value;

  template <class T>
    requires std::is_constructible_v<Value, T &&>
  FromSwarm(T&& event) : value(std::forward<T>(event)) {}

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

/// Which connection of a peer a handler command is for.
struct NotifyTarget {
  std::optional<ConnectionId> connection;  // none: any established connection of the peer

  static NotifyTarget one(ConnectionId id) { return {id}; }
  static NotifyTarget any() { return {}; }
};

/// Which connections of a peer to close.
struct CloseTarget {
  std::optional<ConnectionId> connection;  // none: every connection of the peer

  static CloseTarget one(ConnectionId id) { return {id}; }
  static CloseTarget all() { return {}; }
};

/// A behaviour's command to its swarm.
template <class TOut, class THandlerIn>
struct ToSwarm {
  struct GenerateEvent {
    TOut event;
  };
  struct Dial {
    dial_opts::DialOpts opts;
  };
  struct ListenOn {
    Multiaddr address;
    ListenerId listener_id;
  };
  struct RemoveListener {
    ListenerId listener_id;
  };
  struct NotifyHandler {
    PeerId peer_id;
    NotifyTarget handler;
    THandlerIn event;
  };
  struct ExternalAddrCandidate {
    Multiaddr address;
  };
  struct ExternalAddrConfirmed {
    Multiaddr address;
  };
  struct ExternalAddrExpired {
    Multiaddr address;
  };
  struct CloseConnection {
    PeerId peer_id;
    CloseTarget connection;
  };
  struct PeerExternalAddr {
    PeerId peer_id;
    Multiaddr address;
  };
  using Value = std::variant<GenerateEvent, Dial, ListenOn, RemoveListener, NotifyHandler, ExternalAddrCandidate,
                             ExternalAddrConfirmed, ExternalAddrExpired, CloseConnection, PeerExternalAddr>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, ToSwarm> && std::is_constructible_v<Value, T &&>)
  ToSwarm(T&& command) : value(std::forward<T>(command)) {}

  /// The same command with its event mapped by f (events of members become the composed event).
  template <class F>
  auto map_out(F&& f) && -> ToSwarm<std::invoke_result_t<F, TOut&&>, THandlerIn> {
    using Out = ToSwarm<std::invoke_result_t<F, TOut&&>, THandlerIn>;
    return std::visit(
        [&](auto& c) -> Out {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, GenerateEvent>) {
            return typename Out::GenerateEvent{std::forward<F>(f)(std::move(c.event))};
          } else {
            return reshape<Out>(std::move(c));
          }
        },
        value);
  }

  /// The same command with its handler command mapped by f (a member's command tagged with its place).
  template <class F>
  auto map_in(F&& f) && -> ToSwarm<TOut, std::invoke_result_t<F, THandlerIn&&>> {
    using Out = ToSwarm<TOut, std::invoke_result_t<F, THandlerIn&&>>;
    return std::visit(
        [&](auto& c) -> Out {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, NotifyHandler>) {
            return typename Out::NotifyHandler{std::move(c.peer_id), c.handler, std::forward<F>(f)(std::move(c.event))};
          } else {
            return reshape<Out>(std::move(c));
          }
        },
        value);
  }

 private:
  // The kinds that carry neither an event nor a handler command move over unchanged.
  template <class Out, class C>
  static Out reshape(C&& c) {
    if constexpr (std::is_same_v<C, Dial>) return typename Out::Dial{std::move(c.opts)};
    if constexpr (std::is_same_v<C, ListenOn>) return typename Out::ListenOn{std::move(c.address), c.listener_id};
    if constexpr (std::is_same_v<C, RemoveListener>) return typename Out::RemoveListener{c.listener_id};
    if constexpr (std::is_same_v<C, ExternalAddrCandidate>) return typename Out::ExternalAddrCandidate{std::move(c.address)};
    if constexpr (std::is_same_v<C, ExternalAddrConfirmed>) return typename Out::ExternalAddrConfirmed{std::move(c.address)};
    if constexpr (std::is_same_v<C, ExternalAddrExpired>) return typename Out::ExternalAddrExpired{std::move(c.address)};
    if constexpr (std::is_same_v<C, CloseConnection>) return typename Out::CloseConnection{std::move(c.peer_id), c.connection};
    if constexpr (std::is_same_v<C, PeerExternalAddr>) {
      return typename Out::PeerExternalAddr{std::move(c.peer_id), std::move(c.address)};
    }
    if constexpr (std::is_same_v<C, GenerateEvent>) return typename Out::GenerateEvent{std::move(c.event)};
    if constexpr (std::is_same_v<C, NotifyHandler>) {
      return typename Out::NotifyHandler{std::move(c.peer_id), c.handler, std::move(c.event)};
    }
  }
};

template <class B>
using ToSwarmOf = ToSwarm<typename B::ToSwarmEvent, typename B::Handler::FromBehaviour>;

template <class B>
concept NetworkBehaviour =
    ConnectionHandler<typename B::Handler> &&
    requires(B& b, Context& cx, ConnectionId id, const PeerId& peer, const std::optional<PeerId>& maybe_peer,
             const Multiaddr& address, std::span<const Multiaddr> addresses, const FromSwarm& event,
             typename B::Handler::ToBehaviour handler_event) {
      typename B::ToSwarmEvent;
      { b.handle_pending_inbound_connection(id, address, address) } -> std::same_as<tl::expected<void, ConnectionDenied>>;
      {
        b.handle_pending_outbound_connection(id, maybe_peer, addresses, Endpoint::Dialer)
      } -> std::same_as<tl::expected<std::vector<Multiaddr>, ConnectionDenied>>;
      {
        b.handle_established_inbound_connection(id, peer, address, address)
      } -> std::same_as<tl::expected<typename B::Handler, ConnectionDenied>>;
      {
        b.handle_established_outbound_connection(id, peer, address, Endpoint::Dialer, PortUse::Reuse)
      } -> std::same_as<tl::expected<typename B::Handler, ConnectionDenied>>;
      b.on_swarm_event(event);
      b.on_connection_handler_event(peer, id, std::move(handler_event));
      { b.poll(cx) } -> std::same_as<Poll<ToSwarmOf<B>>>;
    };

}  // namespace corvetail::p2p
