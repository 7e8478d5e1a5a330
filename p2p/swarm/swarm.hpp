#pragma once
// Swarm<B>: a transport, a connection pool and a composed behaviour B driven by one poll
// loop. Its owner polls it for SwarmEvents; every call drives, in this order, queued events,
// the handler command waiting for delivery (else the behaviour), the pool and the transport,
// and returns at the first event queued.
//
//   Swarm<MyBehaviour> swarm(std::move(transport), std::move(behaviour), local_peer, config);
//   swarm.listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
//   Poll<SwarmEvent<MyBehaviour::ToSwarmEvent>> event = swarm.poll(cx);
// Used by one task only.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "p2p/core/muxed_connection.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/pool.hpp"
#include "p2p/swarm/swarm_event.hpp"
#include "p2p/swarm/swarm_trace.hpp"

namespace corvetail::p2p {

/// Whether a dial may go to `address`; the peer is the dial's, when known.
using DialAddressFilter = std::function<bool(const std::optional<PeerId>& peer, const Multiaddr& address)>;

template <NetworkBehaviour B>
class Swarm {
 public:
  using Handler = typename B::Handler;
  using Event = SwarmEvent<typename B::ToSwarmEvent>;
  using Command = ToSwarmOf<B>;

  Swarm(SwarmTransport transport, B behaviour, PeerId local_peer_id, SwarmConfig config)
      : local_peer_id_(local_peer_id),
        transport_(std::move(transport)),
        pool_(std::move(local_peer_id), std::move(config)),
        behaviour_(std::move(behaviour)) {}

  Swarm(const Swarm&) = delete;
  Swarm& operator=(const Swarm&) = delete;

  B& behaviour() { return behaviour_; }
  const PeerId& local_peer_id() const { return local_peer_id_; }
  void set_dial_address_filter(DialAddressFilter filter) { dial_address_filter_ = std::move(filter); }

  Poll<Event> poll(Context& cx);

  /// Starts a dial; its end is reported later as a swarm event. A dial refused at once was
  /// already reported to the behaviour.
  tl::expected<void, DialError> dial(dial_opts::DialOpts opts);
  tl::expected<void, DialError> dial(Multiaddr address) { return dial(dial_opts::DialOpts::address(std::move(address))); }

  tl::expected<ListenerId, TransportError<IoError>> listen_on(Multiaddr address) {
    const ListenerId id = ListenerId::next();
    auto listening = listen_on(id, address);
    if (!listening) return tl::unexpected(std::move(listening.error()));
    return id;
  }
  bool remove_listener(ListenerId id) { return transport_->remove_listener(id); }
  /// Every current address of every listener.
  std::vector<Multiaddr> listeners() const;

  /// Tells the behaviour that the address is confirmed and records it.
  void add_external_address(Multiaddr address);
  /// Tells the behaviour that the address expired and forgets it (absent: only the notice).
  void remove_external_address(const Multiaddr& address);
  const std::unordered_set<Multiaddr>& external_addresses() const { return confirmed_external_addrs_; }

  bool is_connected(const PeerId& peer) const { return pool_.is_connected(peer); }
  /// Every peer with at least one established connection.
  std::vector<PeerId> connected_peers() const { return pool_.connected_peers(); }
  /// Starts an orderly close of that one connection; whether some peer had it.
  bool close_connection(ConnectionId id) {
    auto* connection = pool_.find_established(id);
    if (!connection) return false;
    connection->start_close();
    return true;
  }
  /// Whether that connection carries streams now; false when no peer has it.
  bool connection_has_streams(ConnectionId id) {
    auto* connection = pool_.find_established(id);
    return connection && connection->has_live_streams();
  }
  /// Starts closing every connection of the peer; whether it was connected.
  bool disconnect_peer_id(const PeerId& peer) {
    const bool was_connected = pool_.is_connected(peer);
    pool_.disconnect(peer);
    return was_connected;
  }

 private:
  struct PendingNotify {
    std::optional<ConnectionId> one;  // set: only that connection
    std::vector<ConnectionId> any;    // otherwise: the first of these that can take the event
  };
  struct PendingHandlerEvent {
    PeerId peer;
    PendingNotify target;
    typename Handler::FromBehaviour event;
  };
  enum class Delivery { Done, NotReady };
  using TransportEvent = typename SwarmTransport::element_type::Event;

  tl::expected<void, TransportError<IoError>> listen_on(ListenerId id, const Multiaddr& address);
  tl::expected<void, DialError> fail_dial(const std::optional<PeerId>& peer, ConnectionId id, DialError error);
  bool dial_condition_holds(const PeerId& peer, PeerCondition condition) const;
  std::vector<Multiaddr> dial_addresses(const dial_opts::DialOpts& opts, const std::optional<PeerId>& peer,
                                        std::vector<Multiaddr> proposed);

  Delivery notify_one(PendingHandlerEvent pending, Context& cx);
  Delivery notify_any(PendingHandlerEvent pending, Context& cx);

  void handle_behaviour_event(Command command);
  void handle_pool_event(typename Pool<Handler>::Event event);
  void on_established(typename Pool<Handler>::Event::ConnectionEstablished event);
  void handle_transport_event(TransportEvent event);
  void report_displaced(typename Pool<Handler>::DisplacedIncoming displaced);

  void notify(const FromSwarm& event) { behaviour_.on_swarm_event(event); }
  void queue(Event event) { pending_swarm_events_.push_back(std::move(event)); }

  PeerId local_peer_id_;
  SwarmTransport transport_;
  Pool<Handler> pool_;
  B behaviour_;
  std::optional<PendingHandlerEvent> pending_handler_event_;
  // Drained one per poll and the loop returns as soon as one is queued, so it stays short.
  std::deque<Event> pending_swarm_events_;
  std::unordered_set<Multiaddr> confirmed_external_addrs_;
  std::map<ListenerId, std::vector<Multiaddr>> listener_addrs_;
  // The peer of every pending dial that named one, for the NotDialing condition.
  std::map<ConnectionId, PeerId> pending_dials_;
  DialAddressFilter dial_address_filter_;
};

}  // namespace corvetail::p2p

#include "p2p/swarm/swarm_impl.hpp"
