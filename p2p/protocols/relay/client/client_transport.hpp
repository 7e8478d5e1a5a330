#pragma once
// The relay client as the swarm's transport sees it. It does no networking of its own:
// listening on a relayed address asks the behaviour for a reservation at the relay, dialing one
// asks for a circuit. A listener then reports its reservation's addresses (again on every
// renewal) and each circuit the relay announces; it closes when its reservation fails, when it
// is removed, or when the relay connection's handler lets go of it. Every other address is
// refused so the next transport may take it.
#include <deque>
#include <list>

#include "p2p/core/transport.hpp"
#include "p2p/protocols/relay/client/relayed_address.hpp"
#include "p2p/protocols/relay/client/transport_requests.hpp"

namespace corvetail::p2p::relay::client {

class RelayListener {
 public:
  using Event = Transport<StreamBox, TransportFailure>::Event;

  RelayListener(ListenerId id, Receiver<ListenerMessage> from_behaviour)
      : listener_id_(id), from_behaviour_(std::move(from_behaviour)) {}

  ListenerId id() const { return listener_id_; }
  /// Queues the closing event behind whatever is already queued.
  void close();
  /// The next event; ready(nullopt) once the listener has ended.
  Poll<std::optional<Event>> poll(Context& cx);

 private:
  void on_message(ListenerMessage message);
  void queue_closed(tl::expected<void, TransportFailure> reason);

  ListenerId listener_id_;
  std::deque<Event> queued_events_;
  Receiver<ListenerMessage> from_behaviour_;
  bool is_closed_ = false;
  WakerSlot waker_;
};

class ClientTransport final : public Transport<StreamBox, TransportFailure> {
 public:
  explicit ClientTransport(Sender<TransportRequest> to_behaviour) : to_behaviour_(std::move(to_behaviour)) {}

  tl::expected<void, TransportError<TransportFailure>> listen_on(ListenerId id, const Multiaddr& address) override;
  bool remove_listener(ListenerId id) override;
  tl::expected<ConnectionFuture, TransportError<TransportFailure>> dial(const Multiaddr& address,
                                                                        DialOpts options) override;
  Poll<Event> poll(Context& cx) override;
  std::string type_name() const override { return "relay::client::Transport"; }

 private:
  Sender<TransportRequest> to_behaviour_;
  std::deque<TransportRequest> pending_requests_;
  std::list<RelayListener> listeners_;
};

}  // namespace corvetail::p2p::relay::client
