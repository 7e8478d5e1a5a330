/*
 * Defines the structs that describe what happened in a swarm and the variant wrapper that carries
 * one of them. The structs live outside the template, so they are the same types for every E, and
 * only Behaviour depends on it. A producer can pass a bare struct where a SwarmEvent is wanted,
 * through the converting constructor, and a consumer tests for one kind with get.
 */
#pragma once
// SwarmEvent<E>: what a swarm hands to its owner, one per poll. Its first kind carries the
// composed behaviour's event E; the others are the swarm's own, in a fixed order.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "p2p/swarm/dial_error.hpp"

namespace corvetail::p2p {

namespace swarm_event {

struct ConnectionEstablished {
  PeerId peer_id;
  ConnectionId connection_id;
  ConnectionEndpoint endpoint;
  std::uint32_t num_established;  // the peer's established connections, this one included
  std::optional<DialErrors> concurrent_dial_errors;
  Duration established_in;
};
struct ConnectionClosed {
  PeerId peer_id;
  ConnectionId connection_id;
  ConnectionEndpoint endpoint;
  std::uint32_t num_established;  // the peer's connections still established
  // Empty when the connection closed without an error.
  std::optional<ConnectionError> cause;
};
struct IncomingConnection {
  ConnectionId connection_id;
  Multiaddr local_addr;
  Multiaddr send_back_addr;
};
// Reports a failed upgrade, a denial by the behaviour before or after the peer is known, or a
// pending connection that was displaced by a newer one.
struct IncomingConnectionError {
  ConnectionId connection_id;
  Multiaddr local_addr;
  Multiaddr send_back_addr;
  ListenError error;
};
struct OutgoingConnectionError {
  ConnectionId connection_id;
  // Empty when the dial named no peer.
  std::optional<PeerId> peer_id;
  DialError error;
};
struct NewListenAddr {
  ListenerId listener_id;
  Multiaddr address;
};
struct ExpiredListenAddr {
  ListenerId listener_id;
  Multiaddr address;
};
struct ListenerClosed {
  ListenerId listener_id;
  // The addresses the listener still had when it closed; those that expired earlier were reported
  // one by one.
  std::vector<Multiaddr> addresses;
  tl::expected<void, IoError> reason;
};
struct ListenerError {
  ListenerId listener_id;
  IoError error;
};
// Queued for dials the behaviour commanded, and only once dial has accepted them.
struct Dialing {
  std::optional<PeerId> peer_id;
  ConnectionId connection_id;
};
// A candidate is only announced; it does not enter the swarm's confirmed addresses.
struct ExternalAddrCandidate {
  Multiaddr address;
};
struct ExternalAddrConfirmed {
  Multiaddr address;
};
struct ExternalAddrExpired {
  Multiaddr address;
};
struct PeerExternalAddr {
  PeerId peer_id;
  Multiaddr address;
};

}  // namespace swarm_event

template <class E>
struct SwarmEvent {
  struct Behaviour {
    E event;
  };
  using ConnectionEstablished = swarm_event::ConnectionEstablished;
  using ConnectionClosed = swarm_event::ConnectionClosed;
  using IncomingConnection = swarm_event::IncomingConnection;
  using IncomingConnectionError = swarm_event::IncomingConnectionError;
  using OutgoingConnectionError = swarm_event::OutgoingConnectionError;
  using NewListenAddr = swarm_event::NewListenAddr;
  using ExpiredListenAddr = swarm_event::ExpiredListenAddr;
  using ListenerClosed = swarm_event::ListenerClosed;
  using ListenerError = swarm_event::ListenerError;
  using Dialing = swarm_event::Dialing;
  using ExternalAddrCandidate = swarm_event::ExternalAddrCandidate;
  using ExternalAddrConfirmed = swarm_event::ExternalAddrConfirmed;
  using ExternalAddrExpired = swarm_event::ExternalAddrExpired;
  using PeerExternalAddr = swarm_event::PeerExternalAddr;

  using Value = std::variant<Behaviour, ConnectionEstablished, ConnectionClosed, IncomingConnection,
                             IncomingConnectionError, OutgoingConnectionError, NewListenAddr, ExpiredListenAddr,
                             ListenerClosed, ListenerError, Dialing, ExternalAddrCandidate, ExternalAddrConfirmed,
                             ExternalAddrExpired, PeerExternalAddr>;
  Value value;

  // The first condition leaves copies and moves of a SwarmEvent to the ordinary constructors. The
  // second takes this overload out of consideration for types that Value cannot be built from.
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, SwarmEvent> && std::is_constructible_v<Value, T &&>)
  SwarmEvent(T&& event) : value(std::forward<T>(event)) {}

  // Returns null when another kind is held. The pointer refers into value, so it must not outlive
  // this event.
  template <class T>
  T* get() {
    return std::get_if<T>(&value);
  }
};

}  // namespace corvetail::p2p
