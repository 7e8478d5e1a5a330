#pragma once
// request_response::Behaviour<C>: the swarm-side half of one request-response protocol. It
// creates the handler of every new connection, sends requests over a connection of the peer
// or asks for a dial and keeps them until a connection exists, and turns what the handlers
// and the swarm report into exactly one outcome per request.
//
//   Behaviour<MediaCodec> media(config, MediaCodec{}, timers);
//   OutboundRequestId id = media.send_request(peer, request);   // never fails; outcome later
//   while (auto command = media.poll()) swarm_handles(*command);
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <spdlog/spdlog.h>

#include "p2p/core/program_fault.hpp"
#include "p2p/protocols/request_response/handler.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/dial_opts.hpp"

namespace corvetail::p2p::request_response {

/// Why an outbound request got no response.
struct OutboundFailure {
  enum class Kind { DialFailure, Timeout, ConnectionClosed, UnsupportedProtocols, Io };
  Kind kind;
  std::optional<IoError> error;  // only for Io

  std::string debug() const {
    static const char* names[] = {"DialFailure", "Timeout", "ConnectionClosed", "UnsupportedProtocols", "Io"};
    std::string name = names[static_cast<int>(kind)];
    return error ? name + "(" + error->debug() + ")" : name;
  }
};

/// Why an inbound request got no response from this node.
struct InboundFailure {
  enum class Kind { Timeout, ConnectionClosed, ResponseOmission, Io };
  Kind kind;
  std::optional<IoError> error;  // only for Io
};

/// What the behaviour reports to the application.
template <class Request, class Response>
struct BehaviourEvent {
  struct RequestMessage {
    PeerId peer;
    ConnectionId connection_id;
    InboundRequestId request_id;
    Request request;
    OneshotSender<Response> channel;
  };
  struct ResponseMessage {
    PeerId peer;
    ConnectionId connection_id;
    OutboundRequestId request_id;
    Response response;
  };
  struct OutboundFailed {
    PeerId peer;
    std::optional<ConnectionId> connection_id;  // none when no connection carried it
    OutboundRequestId request_id;
    OutboundFailure error;
  };
  struct InboundFailed {
    PeerId peer;
    ConnectionId connection_id;
    InboundRequestId request_id;
    InboundFailure error;
  };
  struct ResponseSent {
    PeerId peer;
    ConnectionId connection_id;
    InboundRequestId request_id;
  };
  using Value = std::variant<RequestMessage, ResponseMessage, OutboundFailed, InboundFailed, ResponseSent>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, BehaviourEvent> && std::is_constructible_v<Value, T &&>)
  BehaviourEvent(T&& event) : value(std::forward<T>(event)) {}
};

struct BehaviourConfig {
  std::vector<StreamProtocol> accepted_protocols;  // inbound names
  std::vector<StreamProtocol> proposed_protocols;  // outbound names, in proposal order
  std::size_t max_concurrent_streams = 1000;
  Duration request_timeout = std::chrono::seconds(10);
};

/// One established connection of a peer, as the behaviour tracks it.
struct PeerConnection {
  ConnectionId connection_id;
  std::optional<Multiaddr> remote_address;  // dialed connections only
  std::unordered_set<std::uint64_t> awaiting_responses;  // OutboundRequestId values
  std::unordered_set<std::uint64_t> owed_responses;      // InboundRequestId values
};

template <Codec C>
class Behaviour {
 public:
  using Request = typename C::Request;
  using Response = typename C::Response;
  using Handler = RequestResponseHandler<C>;
  using Event = BehaviourEvent<Request, Response>;
  using Command = ToSwarm<Event, OutboundRequest<Request>>;

  Behaviour(BehaviourConfig config, C codec, std::shared_ptr<TimerSource> timers)
      : config_(std::move(config)), codec_(std::move(codec)), timers_(std::move(timers)) {}

  Handler handle_established_inbound_connection(ConnectionId id, const PeerId& peer, const Multiaddr&,
                                                const Multiaddr&) {
    return new_handler(id, peer, std::nullopt);
  }
  Handler handle_established_outbound_connection(ConnectionId id, const PeerId& peer, const Multiaddr& address,
                                                 Endpoint, PortUse) {
    return new_handler(id, peer, address);
  }

  /// Sends over one of the peer's connections, or keeps the request until a connection to
  /// the peer exists. A request to a peer whose dial is already under way joins that dial.
  OutboundRequestId send_request(const PeerId& peer, Request request) {
    OutboundRequestId id{next_outbound_id_++};
    OutboundRequest<Request> outbound{id, std::move(request), config_.proposed_protocols};
    auto connections = connected_.find(peer);
    if (connections != connected_.end() && !connections->second.empty()) {
      auto& record = connections->second[id.value % connections->second.size()];
      record.awaiting_responses.insert(id.value);
      queued_commands_.push_back(Command(typename Command::NotifyHandler{
          peer, NotifyTarget::one(record.connection_id), std::move(outbound)}));
      return id;
    }
    auto& waiting = waiting_requests_[peer];
    if (waiting.empty()) {
      dial_opts::DialOpts opts;
      opts.peer_id = peer;
      opts.extend_addresses_through_behaviour = true;
      opts.condition = PeerCondition::DisconnectedAndNotDialing;
      opts.role_override = Endpoint::Dialer;
      opts.port_use = PortUse::Reuse;
      queued_commands_.push_back(Command(typename Command::Dial{std::move(opts)}));
    }
    waiting.push_back(std::move(outbound));
    return id;
  }

  std::optional<Command> poll() {
    if (queued_commands_.empty()) {
      queued_commands_.shrink_to_fit();
      return std::nullopt;
    }
    Command command = std::move(queued_commands_.front());
    queued_commands_.pop_front();
    return command;
  }

  void on_connection_handler_event(const PeerId& peer, ConnectionId connection, ExchangeEvent<Request, Response> event) {
    std::visit([&](auto& e) { on_exchange(peer, connection, e); }, event.value);
  }

  void on_address_change(const PeerId& peer, ConnectionId connection, const ConnectionEndpoint& new_endpoint) {
    PeerConnection* record = find(peer, connection);
    if (record == nullptr) program_fault("Address change can only happen on an established connection.");
    record->remote_address.reset();
    if (const auto* dialer = new_endpoint.dialer()) record->remote_address = dialer->address;
  }

  /// Every request the closed connection owed or awaited ends here, owed ones first.
  void on_connection_closed(const PeerId& peer, ConnectionId connection) {
    auto connections = connected_.find(peer);
    if (connections == connected_.end()) program_fault("Expected some established connection to peer before closing.");
    auto& list = connections->second;
    auto record = std::find_if(list.begin(), list.end(), [&](auto& r) { return r.connection_id == connection; });
    if (record == list.end()) program_fault("Expected connection to be established before closing.");
    PeerConnection closed = std::move(*record);
    list.erase(record);
    if (list.empty()) connected_.erase(connections);
    for (auto id : closed.owed_responses) {
      generate(typename Event::InboundFailed{peer, connection, InboundRequestId{id},
                                             InboundFailure{InboundFailure::Kind::ConnectionClosed, std::nullopt}});
    }
    for (auto id : closed.awaiting_responses) {
      generate(typename Event::OutboundFailed{peer, connection, OutboundRequestId{id},
                                              OutboundFailure{OutboundFailure::Kind::ConnectionClosed, std::nullopt}});
    }
  }

  /// Every request that waited for the peer fails with DialFailure.
  void on_dial_failure(const PeerId& peer) {
    auto waiting = waiting_requests_.find(peer);
    if (waiting == waiting_requests_.end()) return;
    auto requests = std::move(waiting->second);
    waiting_requests_.erase(waiting);
    for (auto& request : requests) {
      generate(typename Event::OutboundFailed{peer, std::nullopt, request.request_id,
                                              OutboundFailure{OutboundFailure::Kind::DialFailure, std::nullopt}});
    }
  }

  bool is_pending_outbound(const PeerId& peer, OutboundRequestId id) const {
    if (auto waiting = waiting_requests_.find(peer); waiting != waiting_requests_.end()) {
      for (const auto& request : waiting->second) {
        if (request.request_id == id) return true;
      }
    }
    if (auto connections = connected_.find(peer); connections != connected_.end()) {
      for (const auto& record : connections->second) {
        if (record.awaiting_responses.contains(id.value)) return true;
      }
    }
    return false;
  }

 private:
  using EE = ExchangeEvent<Request, Response>;

  Handler new_handler(ConnectionId id, const PeerId& peer, std::optional<Multiaddr> remote_address) {
    Handler handler(config_.accepted_protocols, codec_, config_.request_timeout, inbound_ids_,
                    config_.max_concurrent_streams, timers_);
    PeerConnection record{id, std::move(remote_address), {}, {}};
    if (auto waiting = waiting_requests_.find(peer); waiting != waiting_requests_.end()) {
      auto requests = std::move(waiting->second);
      waiting_requests_.erase(waiting);
      for (auto& request : requests) {
        record.awaiting_responses.insert(request.request_id.value);
        handler.on_behaviour_event(std::move(request));
      }
    }
    connected_[peer].push_back(std::move(record));
    return handler;
  }

  PeerConnection* find(const PeerId& peer, ConnectionId connection) {
    auto connections = connected_.find(peer);
    if (connections == connected_.end()) return nullptr;
    for (auto& record : connections->second) {
      if (record.connection_id == connection) return &record;
    }
    return nullptr;
  }

  // Takes the id out of the connection's set; false when the connection or id is unknown.
  bool take(const PeerId& peer, ConnectionId connection, std::uint64_t id, bool outbound) {
    PeerConnection* record = find(peer, connection);
    if (record == nullptr) return false;
    return (outbound ? record->awaiting_responses : record->owed_responses).erase(id) > 0;
  }

  void generate(Event event) { queued_commands_.push_back(Command(typename Command::GenerateEvent{std::move(event)})); }

  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::RequestReceived& e) {
    if (PeerConnection* record = find(peer, connection)) record->owed_responses.insert(e.request_id.value);
    generate(typename Event::RequestMessage{peer, connection, e.request_id, std::move(e.request), std::move(e.channel)});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::ResponseReceived& e) {
    if (!take(peer, connection, e.request_id.value, true)) return;
    generate(typename Event::ResponseMessage{peer, connection, e.request_id, std::move(e.response)});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::ResponseSent& e) {
    if (!take(peer, connection, e.request_id.value, false)) return;
    generate(typename Event::ResponseSent{peer, connection, e.request_id});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::ResponseOmitted& e) {
    inbound_failure(peer, connection, e.request_id, InboundFailure{InboundFailure::Kind::ResponseOmission, std::nullopt});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::InboundTimedOut& e) {
    inbound_failure(peer, connection, e.request_id, InboundFailure{InboundFailure::Kind::Timeout, std::nullopt});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::InboundFailed& e) {
    inbound_failure(peer, connection, e.request_id, InboundFailure{InboundFailure::Kind::Io, e.error});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::OutboundTimedOut& e) {
    outbound_failure(peer, connection, e.request_id, OutboundFailure{OutboundFailure::Kind::Timeout, std::nullopt});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::OutboundUnsupported& e) {
    outbound_failure(peer, connection, e.request_id,
                     OutboundFailure{OutboundFailure::Kind::UnsupportedProtocols, std::nullopt});
  }
  void on_exchange(const PeerId& peer, ConnectionId connection, typename EE::OutboundFailed& e) {
    outbound_failure(peer, connection, e.request_id, OutboundFailure{OutboundFailure::Kind::Io, e.error});
  }

  void inbound_failure(const PeerId& peer, ConnectionId connection, InboundRequestId id, InboundFailure failure) {
    if (!take(peer, connection, id.value, false)) {
      // An inbound stream that failed before its request was read was never owed.
      spdlog::debug("Inbound failure is reported for an unknown request_id ({}) peer={}", id.value, peer.to_base58());
      return;
    }
    generate(typename Event::InboundFailed{peer, connection, id, std::move(failure)});
  }
  void outbound_failure(const PeerId& peer, ConnectionId connection, OutboundRequestId id, OutboundFailure failure) {
    if (!take(peer, connection, id.value, true)) return;
    generate(typename Event::OutboundFailed{peer, connection, id, std::move(failure)});
  }

  BehaviourConfig config_;
  C codec_;
  std::shared_ptr<TimerSource> timers_;
  InboundIdCounter inbound_ids_ = new_inbound_id_counter();
  std::uint64_t next_outbound_id_ = 1;
  std::map<PeerId, std::vector<PeerConnection>> connected_;
  std::map<PeerId, std::vector<OutboundRequest<Request>>> waiting_requests_;
  std::deque<Command> queued_commands_;
};

}  // namespace corvetail::p2p::request_response
