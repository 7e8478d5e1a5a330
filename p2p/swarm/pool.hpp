#pragma once
// Pool<H>: every connection of one swarm, from the moment it is dialed or accepted until it
// has closed. A pending connection is dialed or upgraded in a task of its own; once the
// swarm's behaviour accepted it (`spawn_connection`) it is established and a second task
// drives the Connection and its handler. The pool talks to its tasks through channels only
// and never blocks.
//
//   Pool<NodeHandler> pool(local_peer, std::move(config));
//   pool.add_outgoing(build_dial_attempts(...), peer, Endpoint::Dialer, PortUse::Reuse, std::nullopt, id);
//   Poll<PoolEvent<E>> event = pool.poll(cx);   // established connections first, then pending
// Used from the swarm's task only.
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "p2p/core/program_fault.hpp"
#include "p2p/swarm/connection_task.hpp"
#include "p2p/swarm/remote_ip.hpp"
#include "p2p/swarm/swarm_log.hpp"

namespace corvetail::p2p {

struct PoolCounters {
  std::uint32_t pending_incoming = 0;
  std::uint32_t pending_outgoing = 0;
  std::uint32_t established_incoming = 0;
  std::uint32_t established_outgoing = 0;
};

template <ConnectionHandler H>
class Pool {
 public:
  using Event = PoolEvent<typename H::ToBehaviour>;
  using Command = ConnectionCommand<typename H::FromBehaviour>;
  using TaskEvent = ConnectionTaskEvent<typename H::ToBehaviour>;

  /// The pool's side of one established connection.
  class EstablishedConnection {
   public:
    EstablishedConnection(ConnectionEndpoint endpoint, SlotSender<Command> sender, std::weak_ptr<const void> streams)
        : endpoint_(std::move(endpoint)), sender_(std::move(sender)), streams_(std::move(streams)) {}

    const ConnectionEndpoint& endpoint() const { return endpoint_; }
    /// Whether a stream of the connection is being negotiated or used (the ones kept for the
    /// connection's life without holding it open do not count).
    bool has_live_streams() const { return streams_.use_count() > 1; }

    /// Room, Closed, or Full after registering the waker to be woken when the task takes commands.
    SendReadiness poll_ready_notify(Context& cx) {
      auto readiness = sender_.poll_ready(cx);
      return readiness.is_pending() ? SendReadiness::Full : *readiness;
    }

    /// Hands the event back when the task's command channel is full or closed.
    std::optional<typename H::FromBehaviour> notify_handler(typename H::FromBehaviour event) {
      auto sent = sender_.try_send(Command{typename Command::NotifyHandler{std::move(event)}});
      if (sent) return std::nullopt;
      auto* back = std::get_if<typename Command::NotifyHandler>(&sent.error().value.value);
      if (back == nullptr) program_fault("internal error: entered unreachable code: Expect failed send to return initial event.");
      return std::move(back->event);
    }

    /// Asks the task to close the connection gracefully; does nothing once it is closing.
    void start_close() {
      SlotSender<Command> clone = sender_;
      auto sent = clone.try_send(Command{typename Command::Close{}});
      if (!sent && sent.error().kind == SendError<Command>::Kind::Full) program_fault("No capacity for close command.");
    }

   private:
    friend class Pool;
    ConnectionEndpoint endpoint_;
    SlotSender<Command> sender_;
    std::weak_ptr<const void> streams_;
  };

  Pool(PeerId local_peer_id, SwarmConfig config)
      : local_peer_id_(std::move(local_peer_id)), config_(std::move(config)), pending_channel_(connection_channel<PendingTaskEvent>(0)) {}

  /// A pending dial racing `dials` (in the order they are to be tried).
  void add_outgoing(std::vector<DialAttempt> dials, std::optional<PeerId> peer, Endpoint role_override,
                    PortUse port_use, std::optional<std::uint8_t> concurrency_override, ConnectionId id) {
    std::uint8_t concurrency = concurrency_override.value_or(config_.dial_concurrency);
    swarm_log::pending_outgoing(concurrency, dials.size(), id.value);
    auto [abort_tx, abort_rx] = oneshot<char>();
    config_.executor(pending_outgoing_task(id, DialAttempts(std::move(dials), concurrency), std::move(abort_rx),
                                           pending_channel_.first));
    ++counters_.pending_outgoing;
    pending_.emplace(id, PendingConnection{std::move(peer), PendingEndpoint{PendingEndpoint::Dialer{role_override, port_use}},
                                           std::move(abort_tx), config_.timers->now()});
  }

  /// A pending inbound connection whose security and multiplexing `upgrade` negotiates.
  void add_incoming(IncomingUpgrade upgrade, Multiaddr local_addr, Multiaddr send_back_addr, ConnectionId id) {
    auto [abort_tx, abort_rx] = oneshot<char>();
    swarm_log::pending_incoming(send_back_addr, id.value);
    config_.executor(pending_incoming_task(id, std::move(upgrade), std::move(abort_rx), pending_channel_.first));
    ++counters_.pending_incoming;
    pending_.emplace(id, PendingConnection{std::nullopt,
                                           PendingEndpoint{PendingEndpoint::Listener{std::move(local_addr), std::move(send_back_addr)}},
                                           std::move(abort_tx), config_.timers->now()});
  }

  /// A pending inbound connection that gave its place to a newcomer.
  struct DisplacedIncoming {
    ConnectionId id;
    Multiaddr local_addr;
    Multiaddr send_back_addr;
  };

  /// With `max_pending_incoming` inbound connections pending, makes room for a newcomer from
  /// `send_back_addr` (see SwarmConfig): aborts the displaced connection and forgets it at once,
  /// so that its task's later report finds no entry. None when nobody had to or could give way.
  std::optional<DisplacedIncoming> make_room_for_incoming(const Multiaddr& send_back_addr) {
    const auto limit = config_.max_pending_incoming;
    if (!limit || counters_.pending_incoming < *limit) return std::nullopt;
    const std::optional<Multiaddr> newcomer = remote_ip(send_back_addr);
    if (!newcomer) return std::nullopt;
    const std::optional<ConnectionId> victim = oldest_of_the_most_holding_address(*newcomer);
    if (!victim) return std::nullopt;
    auto entry = pending_.find(*victim);
    auto& listener = std::get<PendingEndpoint::Listener>(entry->second.endpoint.value);
    DisplacedIncoming displaced{*victim, std::move(listener.local_addr), std::move(listener.send_back_addr)};
    pending_.erase(entry);  // dropping its abort sender stops the task
    --counters_.pending_incoming;
    return displaced;
  }

  /// Registers a connection the behaviour accepted and starts its task.
  void spawn_connection(ConnectionId id, PeerId peer, ConnectionEndpoint endpoint, MuxerHandoff handoff, H handler) {
    MuxerPtr muxer = std::move(handoff).take();
    auto& connections = established_[peer];
    if (endpoint.listener()) {
      ++counters_.established_incoming;
    } else {
      ++counters_.established_outgoing;
    }
    auto [command_tx, command_rx] = connection_channel<Command>(config_.command_buffer);
    auto [event_tx, event_rx] = connection_channel<TaskEvent>(config_.event_buffer);
    if (swarm_log::swarm_debug_on()) swarm_log::established_in_pool(remote_address(endpoint), id.value, peer);
    Connection<H> connection(std::move(muxer), std::move(handler),
                             ConnectionSettings{config_.timers, config_.upgrade_version_override,
                                                config_.max_negotiating_inbound, config_.idle_timeout});
    connections.emplace(id, EstablishedConnection(endpoint, std::move(command_tx), connection.stream_watch()));
    event_streams_.emplace(id, std::move(event_rx));
    no_connections_waker_.wake();
    config_.executor(established_task<H>(id, std::move(peer), std::move(connection), std::move(command_rx),
                                         std::move(event_tx)));
  }

  /// Starts closing every established connection of `peer` and aborts every pending dial to it.
  void disconnect(const PeerId& peer) {
    if (auto found = established_.find(peer); found != established_.end()) {
      for (auto& [id, connection] : found->second) connection.start_close();
    }
    for (auto& [id, connection] : pending_) {
      if (connection.peer_id == peer) connection.abort_notifier.reset();
    }
  }

  bool is_connected(const PeerId& peer) const { return established_.contains(peer); }

  std::vector<PeerId> connected_peers() const {
    std::vector<PeerId> peers;
    peers.reserve(established_.size());
    for (const auto& entry : established_) peers.push_back(entry.first);
    return peers;
  }

  /// The ids of the peer's established connections; empty when it has none.
  std::vector<ConnectionId> established_ids_of_peer(const PeerId& peer) const {
    std::vector<ConnectionId> ids;
    if (auto found = established_.find(peer); found != established_.end()) {
      for (const auto& entry : found->second) ids.push_back(entry.first);
    }
    return ids;
  }

  EstablishedConnection* find_established(ConnectionId id) {
    for (auto& [peer, connections] : established_) {
      if (auto found = connections.find(id); found != connections.end()) return &found->second;
    }
    return nullptr;
  }

  const PoolCounters& counters() const { return counters_; }

  Poll<Event> poll(Context& cx) {
    if (auto event = poll_established(cx)) return std::move(*event);
    return poll_pending(cx);
  }

 private:
  struct PendingConnection {
    std::optional<PeerId> peer_id;
    PendingEndpoint endpoint;
    std::optional<OneshotSender<char>> abort_notifier;
    Instant accepted_at;
  };

  // The oldest pending inbound connection of the address holding the most of them (of those,
  // the one whose oldest connection is the oldest), when `newcomer` holds fewer; none when the
  // newcomer's address is one of those holding the most, since a swap would gain nothing. Ids
  // grow with time and `pending_` is ordered by id, so an address's first entry is its oldest.
  std::optional<ConnectionId> oldest_of_the_most_holding_address(const Multiaddr& newcomer) const {
    struct Holding {
      std::uint32_t count = 0;
      ConnectionId oldest;
    };
    std::unordered_map<Multiaddr, Holding> holdings;
    for (const auto& [id, connection] : pending_) {
      const auto* listener = std::get_if<PendingEndpoint::Listener>(&connection.endpoint.value);
      if (listener == nullptr) continue;
      const std::optional<Multiaddr> ip = remote_ip(listener->send_back_addr);
      if (!ip) continue;
      Holding& holding = holdings[*ip];
      if (holding.count++ == 0) holding.oldest = id;
    }
    const Holding* most = nullptr;
    for (const auto& [ip, holding] : holdings) {
      if (!most || holding.count > most->count || (holding.count == most->count && holding.oldest < most->oldest)) {
        most = &holding;
      }
    }
    const auto own = holdings.find(newcomer);
    const std::uint32_t held = own == holdings.end() ? 0 : own->second.count;
    if (most == nullptr || held >= most->count) return std::nullopt;
    return most->oldest;
  }

  // Stage 1: one event of an established connection's task.
  std::optional<Event> poll_established(Context& cx) {
    if (event_streams_.empty()) {
      no_connections_waker_.register_waker(cx);
      return std::nullopt;
    }
    for (auto stream = event_streams_.begin(); stream != event_streams_.end();) {
      auto polled = stream->second.poll_recv(cx);
      if (polled.is_pending()) {
        ++stream;
        continue;
      }
      if (!polled->has_value()) {
        stream = event_streams_.erase(stream);
        continue;
      }
      return on_task_event(std::move(**polled));
    }
    if (event_streams_.empty()) no_connections_waker_.register_waker(cx);
    return std::nullopt;
  }

  Event on_task_event(TaskEvent event) {
    if (auto* notify = std::get_if<typename TaskEvent::Notify>(&event.value)) {
      return typename Event::Notify{event.id, std::move(event.peer), std::move(notify->event)};
    }
    auto peer_entry = established_.find(event.peer);
    if (auto* change = std::get_if<typename TaskEvent::AddressChange>(&event.value)) {
      if (peer_entry == established_.end()) program_fault("Receive `AddressChange` event for established peer.");
      auto found = peer_entry->second.find(event.id);
      if (found == peer_entry->second.end()) program_fault("Receive `AddressChange` event from established connection");
      ConnectionEndpoint old_endpoint = found->second.endpoint_;
      ConnectionEndpoint new_endpoint = with_remote_address(old_endpoint, std::move(change->new_address));
      found->second.endpoint_ = new_endpoint;
      return typename Event::AddressChange{event.id, std::move(event.peer), std::move(new_endpoint),
                                           std::move(old_endpoint)};
    }
    auto& closed = std::get<typename TaskEvent::Closed>(event.value);
    if (peer_entry == established_.end()) program_fault("`Closed` event for established connection");
    auto found = peer_entry->second.find(event.id);
    if (found == peer_entry->second.end()) program_fault("Connection to be present");
    ConnectionEndpoint endpoint = std::move(found->second.endpoint_);
    peer_entry->second.erase(found);
    if (endpoint.listener()) {
      --counters_.established_incoming;
    } else {
      --counters_.established_outgoing;
    }
    std::vector<ConnectionId> remaining;
    for (const auto& entry : peer_entry->second) remaining.push_back(entry.first);
    if (remaining.empty()) established_.erase(peer_entry);
    return typename Event::ConnectionClosed{event.id, Connected{std::move(endpoint), std::move(event.peer)},
                                            std::move(closed.error), std::move(remaining)};
  }

  // Stage 2: returned muxers are closed, then one pending task's report.
  Poll<Event> poll_pending(Context& cx) {
    for (;;) {
      close_returned_muxers(cx);
      auto polled = pending_channel_.second.poll_recv(cx);
      if (polled.is_pending()) return pending;
      if (!polled->has_value()) program_fault("internal error: entered unreachable code: Pool holds both sender and receiver.");
      if (auto event = on_pending_event(std::move(**polled))) return std::move(*event);
    }
  }

  void close_returned_muxers(Context& cx) {
    for (auto listener = returned_muxers_.begin(); listener != returned_muxers_.end();) {
      auto polled = listener->poll(cx);
      if (polled.is_pending()) {
        ++listener;
        continue;
      }
      if (polled->has_value()) close_in_background(std::move(**polled), std::nullopt);
      listener = returned_muxers_.erase(listener);
    }
  }

  void close_in_background(MuxerPtr muxer, std::optional<std::pair<PeerId, ConnectionId>> context) {
    config_.executor(make_future<void>([muxer = std::move(muxer), context = std::move(context)](Context& cx) -> Poll<void> {
      auto closed = muxer->poll_close(cx);
      if (closed.is_pending()) return pending;
      if (!closed->has_value() && context) {
        if (swarm_log::swarm_debug_on()) {
          swarm_log::close_failed(closed->error().to_string(), context->first, context->second.value);
        }
      }
      return ready;
    }));
  }

  std::optional<Event> on_pending_event(PendingTaskEvent event) {
    if (auto* failed = std::get_if<PendingTaskEvent::Failed>(&event.value)) return on_pending_failed(std::move(*failed));
    auto& established = std::get<PendingTaskEvent::Established>(event.value);
    auto entry = pending_.find(established.id);
    if (entry == pending_.end()) program_fault("Entry in `self.pending` for previously pending connection.");
    PendingConnection connection = std::move(entry->second);
    pending_.erase(entry);
    bool dialer = connection.endpoint.is_dialer();
    if (dialer) {
      --counters_.pending_outgoing;
    } else {
      --counters_.pending_incoming;
    }
    if (dialer && !established.dial) {
      program_fault("internal error: entered unreachable code: Established incoming connection via pending outgoing connection.");
    }
    if (!dialer && established.dial) {
      program_fault("internal error: entered unreachable code: Established outgoing connection via pending incoming connection.");
    }
    std::optional<DialErrors> dial_errors;
    ConnectionEndpoint endpoint = [&]() -> ConnectionEndpoint {
      if (dialer) {
        auto& dial = std::get<PendingEndpoint::Dialer>(connection.endpoint.value);
        dial_errors = std::move(established.dial->second);
        return ConnectedPoint::Dialer{std::move(established.dial->first), dial.role_override, dial.port_use};
      }
      auto& listener = std::get<PendingEndpoint::Listener>(connection.endpoint.value);
      return ConnectedPoint::Listener{listener.local_addr, listener.send_back_addr};
    }();
    std::optional<Event> refused = check_peer(established, connection, endpoint);
    if (refused) return refused;
    auto [returned_tx, returned_rx] = oneshot<MuxerPtr>();
    returned_muxers_.push_back(std::move(returned_rx));
    return Event(typename Event::ConnectionEstablished{
        established.id, std::move(established.peer), std::move(endpoint),
        MuxerHandoff(std::move(established.muxer), std::move(returned_tx)), std::move(dial_errors),
        config_.timers->now() - connection.accepted_at});
  }

  // A connection that reached another peer than expected, or ourselves, is refused here.
  std::optional<Event> check_peer(PendingTaskEvent::Established& established, PendingConnection& connection,
                                  const ConnectionEndpoint& endpoint) {
    std::optional<PendingOutboundFailure> outbound;
    std::optional<PendingInboundFailure> inbound;
    if (connection.peer_id && *connection.peer_id != established.peer) {
      outbound.emplace(typename PendingOutboundFailure::WrongPeerId{established.peer, endpoint});
      inbound.emplace(typename PendingInboundFailure::WrongPeerId{established.peer, endpoint});
    } else if (established.peer == local_peer_id_) {
      outbound.emplace(typename PendingOutboundFailure::LocalPeerId{endpoint});
      inbound.emplace(typename PendingInboundFailure::LocalPeerId{endpoint});
    } else {
      return std::nullopt;
    }
    close_in_background(std::move(established.muxer), std::make_pair(established.peer, established.id));
    if (auto* listener = std::get_if<PendingEndpoint::Listener>(&connection.endpoint.value)) {
      return Event(typename Event::PendingInboundError{established.id, std::move(*inbound), listener->send_back_addr,
                                                       listener->local_addr});
    }
    return Event(typename Event::PendingOutboundError{established.id, std::move(*outbound),
                                                      connection.peer_id.value_or(established.peer)});
  }

  std::optional<Event> on_pending_failed(PendingTaskEvent::Failed failed) {
    auto entry = pending_.find(failed.id);
    if (entry == pending_.end()) return std::nullopt;
    PendingConnection connection = std::move(entry->second);
    pending_.erase(entry);
    if (auto* listener = std::get_if<PendingEndpoint::Listener>(&connection.endpoint.value)) {
      --counters_.pending_incoming;
      auto* error = std::get_if<PendingInboundFailure>(&failed.error);
      if (error == nullptr) program_fault("internal error: entered unreachable code: Outbound error for inbound connection.");
      return Event(typename Event::PendingInboundError{failed.id, std::move(*error), listener->send_back_addr,
                                                       listener->local_addr});
    }
    --counters_.pending_outgoing;
    auto* error = std::get_if<PendingOutboundFailure>(&failed.error);
    if (error == nullptr) program_fault("internal error: entered unreachable code: Inbound error for outbound connection.");
    return Event(typename Event::PendingOutboundError{failed.id, std::move(*error), std::move(connection.peer_id)});
  }

  PeerId local_peer_id_;
  SwarmConfig config_;
  PoolCounters counters_;
  std::map<PeerId, std::map<ConnectionId, EstablishedConnection>> established_;
  std::map<ConnectionId, PendingConnection> pending_;
  std::pair<PendingEventSender, SlotReceiver<PendingTaskEvent>> pending_channel_;
  std::map<ConnectionId, SlotReceiver<TaskEvent>> event_streams_;
  std::vector<OneshotReceiver<MuxerPtr>> returned_muxers_;
  WakerSlot no_connections_waker_;
};

}  // namespace corvetail::p2p
