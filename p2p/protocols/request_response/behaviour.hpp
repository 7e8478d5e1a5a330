#pragma once
// request_response::Behaviour<C>: the swarm-side half of one request-response protocol. It
// creates the handler of every new connection, sends requests over a connection of the peer
// or asks for a dial and keeps them until a connection exists, and turns what the handlers
// and the swarm report into exactly one outcome per request.
//
//   Behaviour<MediaCodec> media(MediaCodec{}, {{protocol, ProtocolSupport::Full}}, config, timers);
//   OutboundRequestId id = media.send_request(peer, request);   // never fails; outcome later
//   Poll<ToSwarmOf<Behaviour<MediaCodec>>> command = media.poll(cx);
//
// A request waiting for a connection is bounded twice: at most kMaxQueuedRequestsPerPeer wait
// for one peer, and each waits at most the request time limit. Once on a connection, the
// handler bounds the number of exchanges and the time each may take.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "p2p/core/program_fault.hpp"
#include "p2p/protocols/request_response/connection_book.hpp"
#include "p2p/protocols/request_response/event.hpp"
#include "p2p/protocols/request_response/handler.hpp"
#include "p2p/swarm/address_cache.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/dial_opts.hpp"

namespace corvetail::p2p::request_response {

/// Whether a protocol name is answered, used for sending, or both.
enum class ProtocolSupport { Inbound, Outbound, Full };

struct RequestResponseConfig {
  Duration request_timeout = std::chrono::seconds(10);  // every exchange, and every wait for a connection
  std::size_t max_concurrent_streams = 100;              // per connection, both directions together
};

inline constexpr std::size_t kMaxQueuedRequestsPerPeer = 100;
/// A command queue that held more than this gives its storage back once it has emptied.
inline constexpr std::size_t kCommandQueueShrinkThreshold = 100;

template <Codec C>
class Behaviour {
 public:
  using Request = typename C::Request;
  using Response = typename C::Response;
  using Handler = RequestResponseHandler<C>;
  using Event = RequestResponseEvent<Request, Response>;
  using ToSwarmEvent = Event;
  using Command = ToSwarm<Event, OutboundRequest<Request>>;
  using Protocols = std::vector<std::pair<StreamProtocol, ProtocolSupport>>;

  Behaviour(C codec, const Protocols& protocols, RequestResponseConfig config, std::shared_ptr<TimerSource> timers)
      : config_(config), codec_(std::move(codec)), timers_(std::move(timers)) {
    for (const auto& [protocol, support] : protocols) {
      if (support != ProtocolSupport::Outbound) inbound_protocols_.push_back(protocol);
      if (support != ProtocolSupport::Inbound) outbound_protocols_.push_back(protocol);
    }
  }

  /// Sends over one of the peer's connections, chosen by the id, or keeps the request until
  /// a connection to the peer exists. A request to a peer this behaviour is already dialling
  /// joins that dial.
  OutboundRequestId send_request(const PeerId& peer, Request request) {
    OutboundRequestId id{next_outbound_request_id_++};
    OutboundRequest<Request> outbound{id, std::move(request), outbound_protocols_};
    if (ConnectionEntry* entry = connections_.pick(peer, id.value)) {
      entry->pending_outbound_responses.insert(id.value);
      push(Command(typename Command::NotifyHandler{peer, NotifyTarget::one(entry->id), std::move(outbound)}));
      return id;
    }
    auto& queued = pending_outbound_requests_[peer];
    if (queued.size() >= kMaxQueuedRequestsPerPeer) {
      generate(typename Event::OutboundFailure{
          peer, id, OutboundFailure::io(IoError(IoErrorKind::Other, "too many requests waiting for a connection"))});
      return id;
    }
    if (queued.empty()) push(Command(typename Command::Dial{dial_options(peer)}));
    queued.push_back(QueuedRequest{std::move(outbound), timers_->now() + config_.request_timeout});
    return id;
  }

  /// The response back when the stream that waited for it is gone; on success the outcome
  /// comes later as ResponseSent or InboundFailure.
  std::optional<Response> send_response(ResponseChannel<Response> channel, Response response) {
    return channel.send(std::move(response));
  }

  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId, const Multiaddr&,
                                                                         const Multiaddr&) {
    return {};
  }

  /// The addresses this node dialled for the peer's current connections, then the cached
  /// ones, most recently used first.
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId, const std::optional<PeerId>& peer, std::span<const Multiaddr>, Endpoint) {
    if (!peer) return std::vector<Multiaddr>{};
    std::vector<Multiaddr> addresses = connections_.dialled_addresses(*peer);
    if (auto cached = addresses_.get(*peer)) addresses.insert(addresses.end(), cached->begin(), cached->end());
    return addresses;
  }

  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId id, const PeerId& peer,
                                                                                const Multiaddr&, const Multiaddr&) {
    return register_connection(id, peer, std::nullopt);
  }
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId id, const PeerId& peer,
                                                                                 const Multiaddr& address, Endpoint,
                                                                                 PortUse) {
    return register_connection(id, peer, address);
  }

  void on_swarm_event(const FromSwarm& event) {
    addresses_.on_swarm_event(event);
    if (const auto* closed = event.get<FromSwarm::ConnectionClosed>()) {
      on_connection_closed(closed->peer_id, closed->connection_id);
    } else if (const auto* change = event.get<FromSwarm::AddressChange>()) {
      on_address_change(change->peer_id, change->connection_id, change->new_endpoint);
    } else if (const auto* failure = event.get<FromSwarm::DialFailure>()) {
      forget_refused_connection(failure->connection_id);
      if (failure->peer_id) on_dial_failure(*failure->peer_id);
    } else if (const auto* failure = event.get<FromSwarm::ListenFailure>()) {
      forget_refused_connection(failure->connection_id);
    }
  }

  void on_connection_handler_event(const PeerId& peer, ConnectionId connection, ExchangeEvent<Request, Response> event) {
    std::visit([&](auto& e) { on_exchange(peer, connection, e); }, event.value);
  }

  Poll<Command> poll(Context& cx) {
    log_lines::behaviour_polled();
    if (pending_events_.empty()) expire_queued_requests(cx);
    if (pending_events_.empty()) {
      if (pending_events_held_ > kCommandQueueShrinkThreshold) {
        pending_events_.shrink_to_fit();
        pending_events_held_ = 0;
      }
      waker_.register_waker(cx);
      return pending;
    }
    Command command = std::move(pending_events_.front());
    pending_events_.pop_front();
    return command;
  }

 private:
  using EE = ExchangeEvent<Request, Response>;
  struct QueuedRequest {
    OutboundRequest<Request> request;
    Instant deadline;
  };

  dial_opts::DialOpts dial_options(const PeerId& peer) const {
    dial_opts::DialOpts opts;
    opts.peer_id = peer;
    opts.extend_addresses_through_behaviour = true;
    opts.condition = PeerCondition::DisconnectedAndNotDialing;
    opts.role_override = Endpoint::Dialer;
    return opts;
  }

  // A codec that can read on behalf of one peer (to hold each peer to its share of a read
  // budget) gets that peer's copy on each of its connections.
  C codec_for(const PeerId& peer) const {
    if constexpr (requires { { codec_.for_peer(peer) } -> std::convertible_to<C>; }) return codec_.for_peer(peer);
    else return codec_;
  }

  Handler register_connection(ConnectionId id, const PeerId& peer, std::optional<Multiaddr> remote_address) {
    Handler handler(inbound_protocols_, codec_for(peer), config_.request_timeout, inbound_ids_,
                    config_.max_concurrent_streams, timers_);
    ConnectionEntry& entry = connections_.add(peer, id, std::move(remote_address));
    if (auto queued = pending_outbound_requests_.find(peer); queued != pending_outbound_requests_.end()) {
      auto requests = std::move(queued->second);
      pending_outbound_requests_.erase(queued);
      for (auto& waiting : requests) {
        entry.pending_outbound_responses.insert(waiting.request.request_id.value);
        handler.on_behaviour_event(std::move(waiting.request));
      }
    }
    return handler;
  }

  // Every request the closed connection owed or awaited ends here, owed ones first.
  void on_connection_closed(const PeerId& peer, ConnectionId connection) {
    if (!connections_.knows_peer(peer)) program_fault("Expected some established connection to peer before closing.");
    auto closed = connections_.remove(peer, connection);
    if (!closed) program_fault("Expected connection to be established before closing.");
    end_connection(peer, *closed);
  }

  // A connection that a later member refused after this one built its handler is reported
  // as a failed dial or listen, never as closed: its requests end as if it had closed.
  void forget_refused_connection(ConnectionId connection) {
    if (auto refused = connections_.remove_anywhere(connection)) end_connection(refused->first, refused->second);
  }

  void end_connection(const PeerId& peer, const ConnectionEntry& closed) {
    for (auto id : closed.pending_inbound_responses) {
      generate(typename Event::InboundFailure{peer, InboundRequestId{id},
                                              InboundFailure{InboundFailure::Kind::ConnectionClosed, std::nullopt}});
    }
    for (auto id : closed.pending_outbound_responses) {
      generate(typename Event::OutboundFailure{peer, OutboundRequestId{id},
                                               OutboundFailure{OutboundFailure::Kind::ConnectionClosed, std::nullopt}});
    }
  }

  void on_address_change(const PeerId& peer, ConnectionId connection, const ConnectionEndpoint& new_endpoint) {
    if (!connections_.change_address(peer, connection, new_endpoint)) {
      program_fault("Address change can only happen on an established connection.");
    }
  }

  // Every request waiting for the peer fails, whichever dial failed.
  void on_dial_failure(const PeerId& peer) {
    auto queued = pending_outbound_requests_.find(peer);
    if (queued == pending_outbound_requests_.end()) return;
    auto requests = std::move(queued->second);
    pending_outbound_requests_.erase(queued);
    for (auto& waiting : requests) {
      generate(typename Event::OutboundFailure{peer, waiting.request.request_id,
                                               OutboundFailure{OutboundFailure::Kind::DialFailure, std::nullopt}});
    }
  }

  // Requests that waited for a connection longer than the time limit end with Timeout; the
  // timer is set for the next deadline.
  void expire_queued_requests(Context& cx) {
    const Instant now = timers_->now();
    std::optional<Instant> next;
    for (auto queued = pending_outbound_requests_.begin(); queued != pending_outbound_requests_.end();) {
      auto& requests = queued->second;
      for (auto waiting = requests.begin(); waiting != requests.end();) {
        if (waiting->deadline > now) {
          next = next ? std::min(*next, waiting->deadline) : waiting->deadline;
          ++waiting;
          continue;
        }
        generate(typename Event::OutboundFailure{queued->first, waiting->request.request_id,
                                                 OutboundFailure{OutboundFailure::Kind::Timeout, std::nullopt}});
        waiting = requests.erase(waiting);
      }
      queued = requests.empty() ? pending_outbound_requests_.erase(queued) : std::next(queued);
    }
    if (!next) {
      queue_timer_.reset();
      return;
    }
    sleep_until_deadline(queue_timer_, *timers_, *next);
    if (queue_timer_->poll(cx).is_ready()) cx.waker().wake();
  }

  bool take(const PeerId& peer, ConnectionId connection, std::uint64_t id, bool outbound) {
    return connections_.take(peer, connection, id, outbound);
  }

  void push(Command command) {
    pending_events_.push_back(std::move(command));
    pending_events_held_ = std::max(pending_events_held_, pending_events_.size());
    waker_.wake();
  }
  void generate(Event event) { push(Command(typename Command::GenerateEvent{std::move(event)})); }

  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::RequestReceived& e) {
    ConnectionEntry* entry = connections_.find(peer, connection);
    if (entry == nullptr) {
      // Dropping the sender closes the channel: the handler's stream ends unanswered.
      log_lines::request_after_close(connection.value, e.request_id.value);
      return;
    }
    entry->pending_inbound_responses.insert(e.request_id.value);
    using Message = RequestResponseMessage<Request, Response>;
    generate(typename Event::Message{
        peer, Message{typename Message::Request{e.request_id, std::move(e.request),
                                                ResponseChannel<Response>(std::move(e.channel))}}});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::ResponseReceived& e) {
    if (!take(peer, connection, e.request_id.value, true)) return;
    using Message = RequestResponseMessage<Request, Response>;
    generate(typename Event::Message{peer, Message{typename Message::Response{e.request_id, std::move(e.response)}}});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::ResponseSent& e) {
    if (!take(peer, connection, e.request_id.value, false)) return;
    generate(typename Event::ResponseSent{peer, e.request_id});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::ResponseOmitted& e) {
    if (!take(peer, connection, e.request_id.value, false)) return;
    generate(typename Event::InboundFailure{peer, e.request_id,
                                            InboundFailure{InboundFailure::Kind::ResponseOmission, std::nullopt}});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::InboundTimedOut& e) {
    if (!take(peer, connection, e.request_id.value, false)) {
      log_lines::unknown_inbound_timeout(e.request_id.value);
      return;
    }
    generate(typename Event::InboundFailure{peer, e.request_id,
                                            InboundFailure{InboundFailure::Kind::Timeout, std::nullopt}});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::InboundFailed& e) {
    if (!take(peer, connection, e.request_id.value, false)) {
      // A stream that failed before its request was read was never owed an answer.
      log_lines::unknown_inbound_failure(e.request_id.value, e.error.to_string());
      return;
    }
    generate(typename Event::InboundFailure{peer, e.request_id, InboundFailure::io(e.error)});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::OutboundTimedOut& e) {
    outbound_failure(peer, connection, e.request_id, OutboundFailure{OutboundFailure::Kind::Timeout, std::nullopt});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::OutboundUnsupported& e) {
    outbound_failure(peer, connection, e.request_id,
                     OutboundFailure{OutboundFailure::Kind::UnsupportedProtocols, std::nullopt});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::OutboundFailed& e) {
    outbound_failure(peer, connection, e.request_id, OutboundFailure::io(e.error));
  }

  // A report for a request that already ended (its connection closed first) is dropped, so
  // that every request ends with exactly one event.
  void outbound_failure(const PeerId& peer, ConnectionId connection, OutboundRequestId id, OutboundFailure failure) {
    if (!take(peer, connection, id.value, true)) return;
    generate(typename Event::OutboundFailure{peer, id, std::move(failure)});
  }

  std::vector<StreamProtocol> inbound_protocols_;
  std::vector<StreamProtocol> outbound_protocols_;
  RequestResponseConfig config_;
  C codec_;
  std::shared_ptr<TimerSource> timers_;
  InboundIdCounter inbound_ids_ = new_inbound_id_counter();
  std::uint64_t next_outbound_request_id_ = 1;
  ConnectionBook connections_;
  PeerAddresses addresses_;
  std::map<PeerId, std::vector<QueuedRequest>> pending_outbound_requests_;
  std::deque<Command> pending_events_;
  std::size_t pending_events_held_ = 0;  // the most held since the queue last gave its storage back
  std::unique_ptr<Sleep> queue_timer_;
  WakerSlot waker_;
};

}  // namespace corvetail::p2p::request_response
