#include "p2p/protocols/relay/client/client_transport.hpp"

#include <random>

#include "p2p/core/program_fault.hpp"

namespace corvetail::p2p::relay::client {

namespace {

std::uint64_t fresh_request_id() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

using DialOutput = tl::expected<StreamBox, TransportFailure>;

/// Sends the request (waiting for room) and waits for the behaviour's or handler's answer.
BoxFuture<DialOutput> run_dial(Sender<TransportRequest> to_behaviour, RelayedAddressParts parts) {
  auto [reply, answer] = oneshot<tl::expected<std::unique_ptr<RelayedConnection>, ConnectError>>();
  DialRequest request{fresh_request_id(), std::move(*parts.relay_addr), std::move(*parts.relay_peer_id),
                      std::move(parts.dst_addr),  std::move(*parts.dst_peer_id), std::move(reply)};
  return make_future<DialOutput>(
      [to_behaviour = std::move(to_behaviour), request = std::optional<DialRequest>(std::move(request)),
       answer = std::move(answer)](Context& cx) mutable -> Poll<DialOutput> {
        while (request) {
          auto ready = to_behaviour.poll_ready(cx);
          if (ready.is_pending()) return pending;
          if (!ready.take()) return DialOutput(tl::unexpected(TransportFailure{TransportFailure::Kind::BehaviourUnreachable}));
          auto sent = to_behaviour.try_send(TransportRequest(std::move(*request)));
          request.reset();
          if (!sent) {
            if (sent.error().kind == SendError<TransportRequest>::Kind::Closed) {
              return DialOutput(tl::unexpected(TransportFailure{TransportFailure::Kind::BehaviourUnreachable}));
            }
            request.emplace(std::get<DialRequest>(std::move(sent.error().value)));  // full after all: wait again
          }
        }
        auto answered = answer.poll(cx);
        if (answered.is_pending()) return pending;
        auto outcome = answered.take();
        if (!outcome) return DialOutput(tl::unexpected(TransportFailure{TransportFailure::Kind::BehaviourCanceled}));
        if (!*outcome) return DialOutput(tl::unexpected(TransportFailure::connect_failed(std::move(outcome->error()))));
        return DialOutput(StreamBox(std::move(**outcome)));
      });
}

}  // namespace

void RelayListener::close() {
  queue_closed({});
}

void RelayListener::queue_closed(tl::expected<void, TransportFailure> reason) {
  queued_events_.push_back(Event::ListenerClosed{listener_id_, std::move(reason)});
  is_closed_ = true;
  waker_.wake();
}

void RelayListener::on_message(ListenerMessage message) {
  if (auto* result = std::get_if<ReservationResult>(&message)) {
    if (!*result) return queue_closed(tl::unexpected(TransportFailure{TransportFailure::Kind::ReservationFailed}));
    queued_events_.clear();
    for (auto& address : **result) queued_events_.push_back(Event::NewAddress{listener_id_, std::move(address)});
    return;
  }
  auto& incoming = std::get<IncomingConnection>(message);
  Multiaddr local_addr = incoming.relay_addr.with(proto::P2pCircuit{});
  Multiaddr send_back_addr;
  send_back_addr.push(proto::P2p{incoming.src_peer_id});
  queued_events_.push_back(Event::Incoming{listener_id_,
                                           ready_future(DialOutput(StreamBox(std::move(incoming.connection)))),
                                           std::move(local_addr), std::move(send_back_addr)});
}

Poll<std::optional<RelayListener::Event>> RelayListener::poll(Context& cx) {
  for (;;) {
    if (!queued_events_.empty()) {
      Event event = std::move(queued_events_.front());
      queued_events_.pop_front();
      return std::optional<Event>(std::move(event));
    }
    if (is_closed_) return std::optional<Event>();
    auto received = from_behaviour_.poll_recv(cx);
    if (received.is_pending()) {
      waker_.register_waker(cx);
      return pending;
    }
    auto message = received.take();
    if (!message) {
      queue_closed({});
    } else {
      on_message(std::move(*message));
    }
  }
}

tl::expected<void, ClientTransportError> ClientTransport::listen_on(ListenerId id, const Multiaddr& address) {
  auto parts = split_relayed_address(address);
  if (!parts) return tl::unexpected(std::move(parts.error()));
  if (!parts->relay_peer_id) return tl::unexpected(transport_failure(TransportFailure::Kind::NoRelayPeerId));
  if (!parts->relay_addr) return tl::unexpected(transport_failure(TransportFailure::Kind::NoRelayAddress));
  // One message in flight: a slow listener holds the handler's forwarding back.
  auto [to_listener, from_behaviour] = channel<ListenerMessage>(1);
  pending_requests_.push_back(ListenRequest{*parts->relay_peer_id, *parts->relay_addr, std::move(to_listener)});
  listeners_.emplace_back(id, std::move(from_behaviour));
  return {};
}

bool ClientTransport::remove_listener(ListenerId id) {
  for (auto& listener : listeners_) {
    if (listener.id() == id) {
      listener.close();
      return true;
    }
  }
  return false;
}

tl::expected<ClientTransport::ConnectionFuture, ClientTransportError> ClientTransport::dial(const Multiaddr& address,
                                                                                           DialOpts options) {
  // A relayed connection cannot take the listening side of a hole punch.
  if (options.role == Endpoint::Listener) return tl::unexpected(ClientTransportError::not_supported(address));
  auto parts = split_relayed_address(address);
  if (!parts) return tl::unexpected(std::move(parts.error()));
  if (!parts->relay_peer_id) return tl::unexpected(transport_failure(TransportFailure::Kind::NoRelayPeerId));
  if (!parts->relay_addr) return tl::unexpected(transport_failure(TransportFailure::Kind::NoRelayAddress));
  if (!parts->dst_peer_id) return tl::unexpected(transport_failure(TransportFailure::Kind::NoDestinationPeerId));
  return run_dial(to_behaviour_, std::move(*parts));
}

Poll<ClientTransport::Event> ClientTransport::poll(Context& cx) {
  while (!pending_requests_.empty()) {
    auto ready = to_behaviour_.poll_ready(cx);
    if (ready.is_pending()) break;
    if (!ready.take()) program_fault("the relay client's behaviour outlives its transport");
    auto sent = to_behaviour_.try_send(std::move(pending_requests_.front()));
    if (!sent) {
      pending_requests_.front() = std::move(sent.error().value);
      break;
    }
    pending_requests_.pop_front();
  }
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    auto polled = it->poll(cx);
    if (polled.is_pending()) {
      ++it;
      continue;
    }
    auto event = polled.take();
    if (event) return std::move(*event);
    it = listeners_.erase(it);
  }
  return pending;
}

}  // namespace corvetail::p2p::relay::client
