/*
 * Runs the swarm's loop and carries out the commands of its behaviour. Each turn of poll tries the
 * queued owner events, the parked handler event, the behaviour, the pool and the transport in that
 * order, and starts over as soon as one of them makes progress. Handlers do not return events
 * themselves: they queue them, and a later turn hands out the front of the queue. At most one
 * handler event is parked in pending_handler_event_, and while it cannot be delivered the
 * behaviour is not polled.
 */
#pragma once
// Member definitions of Swarm<B>; included by swarm.hpp only.
#include "p2p/swarm/swarm.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p {

namespace swarm_detail {

inline void step(bool trace, std::string_view what, std::uint64_t iteration) {
  if (trace) swarm_log::loop_step(what, iteration);
}

}  // namespace swarm_detail

// ---- the loop

template <NetworkBehaviour B>
Poll<typename Swarm<B>::Event> Swarm<B>::poll(Context& cx) {
  using swarm_detail::step;
  for (;;) {
    const std::uint64_t n = next_swarm_poll_iteration();
    // The numbering is shared by the whole process, so the swarm that happens to draw 1000, 2000
    // and so on reports its own queue length.
    if (n % 1000 == 0) {
      swarm_log::loop_turns(n, pending_swarm_events_.size());
    }
    const bool trace = swarm_trace_enabled();

    // Queued events go out before new work is taken on, which keeps the queue from growing while
    // the owner still has events to collect.
    if (!pending_swarm_events_.empty()) {
      Event event = std::move(pending_swarm_events_.front());
      pending_swarm_events_.pop_front();
      return event;
    }

    bool poll_behaviour = true;
    if (pending_handler_event_) {
      // The slot is emptied first because notify_one and notify_any may park the event in it
      // again.
      PendingHandlerEvent pending_event = std::move(*pending_handler_event_);
      pending_handler_event_.reset();
      const bool one = pending_event.target.one.has_value();
      step(trace, one ? "notify_one enter" : "notify_any enter", n);
      const Delivery delivery = one ? notify_one(std::move(pending_event), cx) : notify_any(std::move(pending_event), cx);
      // Done also covers an event dropped because its connection is gone. After NotReady the
      // behaviour is skipped for this turn: its next command could be another NotifyHandler, which
      // needs the slot free. The pool and the transport still get their turn.
      if (delivery == Delivery::Done) continue;
      poll_behaviour = false;
    }
    if (poll_behaviour) {
      step(trace, "behaviour.poll enter", n);
      auto command = behaviour_.poll(cx);
      if (command.is_ready()) {
        swarm_log::loop_ready("behaviour", n);
        step(trace, "handle_behaviour_event enter", n);
        handle_behaviour_event(command.take());
        step(trace, "handle_behaviour_event done", n);
        continue;
      }
    }

    step(trace, "pool.poll enter", n);
    auto pool_event = pool_.poll(cx);
    if (pool_event.is_ready()) {
      swarm_log::loop_ready("pool", n);
      step(trace, "handle_pool_event enter", n);
      handle_pool_event(pool_event.take());
      step(trace, "handle_pool_event done", n);
      continue;
    }

    step(trace, "transport.poll enter", n);
    auto transport_event = transport_->poll(cx);
    if (transport_event.is_ready()) {
      swarm_log::loop_ready("transport", n);
      step(trace, "handle_transport_event enter", n);
      handle_transport_event(transport_event.take());
      step(trace, "handle_transport_event done", n);
      continue;
    }
    // Reached only when pool and transport had nothing ready and the behaviour either had nothing
    // or was held back. Whichever of them was polled on this turn received cx.
    return pending;
  }
}

// Requires target.one to be set. An event for a connection that is gone or closed is dropped and
// counts as Done; only a full connection makes the event wait.
template <NetworkBehaviour B>
typename Swarm<B>::Delivery Swarm<B>::notify_one(PendingHandlerEvent pending_event, Context& cx) {
  auto* connection = pool_.find_established(*pending_event.target.one);
  if (connection == nullptr) return Delivery::Done;
  switch (connection->poll_ready_notify(cx)) {
    case SendReadiness::Closed: return Delivery::Done;
    case SendReadiness::Full:
      pending_handler_event_ = std::move(pending_event);
      return Delivery::NotReady;
    case SendReadiness::Room: break;
  }
  (void)connection->notify_handler(std::move(pending_event.event));
  return Delivery::Done;
}

// Offers the event to the listed connections in order until one accepts it. With ids 4, 5 and 6,
// where 4 is closed, 5 is full and 6 accepts, the result is Done and 5 is forgotten; were 6 gone,
// the event would be parked for 5 alone.
template <NetworkBehaviour B>
typename Swarm<B>::Delivery Swarm<B>::notify_any(PendingHandlerEvent pending_event, Context& cx) {
  std::optional<typename Handler::FromBehaviour> event(std::move(pending_event.event));
  std::vector<ConnectionId> waiting;
  for (ConnectionId id : pending_event.target.any) {
    auto* connection = pool_.find_established(id);
    if (connection == nullptr) continue;
    const SendReadiness readiness = connection->poll_ready_notify(cx);
    if (readiness == SendReadiness::Closed) continue;
    if (readiness == SendReadiness::Full) {
      waiting.push_back(id);
      continue;
    }
    // notify_handler gives the event back when it was not accepted, so event holds a value again
    // at the start of the next round.
    event = connection->notify_handler(std::move(*event));
    if (!event) return Delivery::Done;
  }
  // No connection is left that could take the event later, so it is dropped.
  if (waiting.empty()) return Delivery::Done;
  // Only the full connections are kept for the retry. Closed and missing ones are not asked again,
  // and connections the peer opens later are not added.
  pending_handler_event_ =
      PendingHandlerEvent{std::move(pending_event.peer), PendingNotify{std::nullopt, std::move(waiting)}, std::move(*event)};
  return Delivery::NotReady;
}

// ---- behaviour commands

template <NetworkBehaviour B>
void Swarm<B>::handle_behaviour_event(Command command) {
  std::visit(
      Overloaded{
          [this](typename Command::GenerateEvent& c) { queue(typename Event::Behaviour{std::move(c.event)}); },
          [this](typename Command::Dial& c) {
            // Peer and id are read out before opts is moved into dial. A refused dial queues
            // nothing here, since dial has already told the behaviour.
            auto peer = c.opts.dial_peer_id();
            const ConnectionId id = c.opts.connection_id;
            if (dial(std::move(c.opts))) queue(swarm_event::Dialing{std::move(peer), id});
          },
          [this](typename Command::ListenOn& c) { (void)listen_on(c.listener_id, c.address); },
          [this](typename Command::RemoveListener& c) { (void)transport_->remove_listener(c.listener_id); },
          [this](typename Command::NotifyHandler& c) {
            // poll keeps this true by not polling the behaviour while an event is parked;
            // overwriting the slot would lose that event.
            if (pending_handler_event_) program_fault("assertion failed: self.pending_handler_event.is_none()");
            PendingNotify target;
            if (c.handler.connection) {
              target.one = c.handler.connection;
            } else {
              // A snapshot of the peer's connections at this moment. If there are none, notify_any
              // finds an empty list and drops the event.
              target.any = pool_.established_ids_of_peer(c.peer_id);
            }
            pending_handler_event_ = PendingHandlerEvent{std::move(c.peer_id), std::move(target), std::move(c.event)};
          },
          [this](typename Command::ExternalAddrCandidate& c) {
            notify(FromSwarm::ExternalAddrCandidate{c.address});
            queue(swarm_event::ExternalAddrCandidate{std::move(c.address)});
          },
          [this](typename Command::ExternalAddrConfirmed& c) {
            // The address is used by the notification and the set before the queued event takes it
            // by move, so the queue call has to stay last.
            notify(FromSwarm::ExternalAddrConfirmed{c.address});
            confirmed_external_addrs_.insert(c.address);
            queue(swarm_event::ExternalAddrConfirmed{std::move(c.address)});
          },
          [this](typename Command::ExternalAddrExpired& c) {
            notify(FromSwarm::ExternalAddrExpired{c.address});
            confirmed_external_addrs_.erase(c.address);
            queue(swarm_event::ExternalAddrExpired{std::move(c.address)});
          },
          [this](typename Command::CloseConnection& c) {
            // Without a connection id the request covers the whole peer; an id that is no longer
            // established is ignored.
            if (!c.connection.connection) {
              pool_.disconnect(c.peer_id);
            } else if (auto* connection = pool_.find_established(*c.connection.connection)) {
              connection->start_close();
            }
          },
          [this](typename Command::PeerExternalAddr& c) {
            notify(FromSwarm::PeerExternalAddr{c.peer_id, c.address});
            queue(swarm_event::PeerExternalAddr{std::move(c.peer_id), std::move(c.address)});
          },
      },
      command.value);
}

template <NetworkBehaviour B>
tl::expected<void, TransportError<IoError>> Swarm<B>::listen_on(ListenerId id, const Multiaddr& address) {
  auto listening = transport_->listen_on(id, address);
  if (!listening) {
    // A "not supported" error is described by the outer object; otherwise the text comes from the
    // wrapped transport error.
    const std::string text = listening.error().is_not_supported() ? listening.error().to_string()
                                                                   : listening.error().error().to_string();
    notify(FromSwarm::ListenerError{id, text});
    return listening;
  }
  // Announces the listener only after the transport has accepted it. Its addresses arrive
  // separately, as transport events.
  notify(FromSwarm::NewListener{id});
  return listening;
}

// Queues no owner event, unlike the behaviour's ExternalAddrConfirmed command. The behaviour is
// notified even if the address was already confirmed.
template <NetworkBehaviour B>
void Swarm<B>::add_external_address(Multiaddr address) {
  notify(FromSwarm::ExternalAddrConfirmed{address});
  confirmed_external_addrs_.insert(std::move(address));
}

// Notifies the behaviour even when the address was not in the set, and queues no owner event.
template <NetworkBehaviour B>
void Swarm<B>::remove_external_address(const Multiaddr& address) {
  notify(FromSwarm::ExternalAddrExpired{address});
  confirmed_external_addrs_.erase(address);
}

// Returns copies, grouped by listener. A listener without a current address adds nothing.
template <NetworkBehaviour B>
std::vector<Multiaddr> Swarm<B>::listeners() const {
  std::vector<Multiaddr> all;
  for (const auto& [id, addresses] : listener_addrs_) all.insert(all.end(), addresses.begin(), addresses.end());
  return all;
}

}  // namespace corvetail::p2p

#include "p2p/swarm/swarm_dial.hpp"
#include "p2p/swarm/swarm_pool_events.hpp"
#include "p2p/swarm/swarm_transport_events.hpp"
