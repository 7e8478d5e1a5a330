#pragma once
// autonat::Behaviour: reachability probing, both roles over one request-response instance of
// "/crvt3/autonat/1.0.0". As a client it asks, from time to time, a connected peer to dial it
// back on its candidate and listen addresses, and from the answers keeps an assumed NAT status
// (ProbeVerdict); a public address a probe confirmed goes to the swarm as a confirmed external
// address. As a server it answers other peers' dial requests within its limits, dialling back
// only the IP at which it sees them.
//
// It owns: the request-response instance (whose handler is the behaviour's handler), the table
// of connected peers with their qualified addresses, the node's listen addresses, the
// candidates offered for probing, the servers asked recently, the client probes awaiting an
// answer and the server's open dial-backs. What wakes it: the instance (exchanges, timeouts),
// and the probe timer.
//
//   autonat::Behaviour autonat(local_peer, autonat::Config{}, timers);
//   // the swarm drives it; its events: InboundProbe, OutboundProbe, StatusChanged
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "p2p/protocols/autonat/autonat_config.hpp"
#include "p2p/protocols/autonat/autonat_event.hpp"
#include "p2p/protocols/autonat/autonat_instance.hpp"
#include "p2p/protocols/autonat/connected_peers.hpp"
#include "p2p/protocols/autonat/probe_verdict.hpp"
#include "p2p/swarm/address_set.hpp"

namespace corvetail::p2p::autonat {

class Behaviour {
 public:
  using Handler = AutonatRequestResponse::Handler;
  using ToSwarmEvent = Event;
  using Command = ToSwarm<Event, Handler::FromBehaviour>;

  Behaviour(PeerId local_peer, Config config, std::shared_ptr<TimerSource> timers);

  const NatStatus& nat_status() const { return verdict_.status(); }
  unsigned confidence() const { return verdict_.confidence(); }

  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId id, const Multiaddr& local,
                                                                         const Multiaddr& send_back) {
    return inner_.handle_pending_inbound_connection(id, local, send_back);
  }
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId id, const std::optional<PeerId>& peer, std::span<const Multiaddr> addresses, Endpoint role) {
    return inner_.handle_pending_outbound_connection(id, peer, addresses, role);
  }
  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId id, const PeerId& peer,
                                                                                const Multiaddr& local,
                                                                                const Multiaddr& send_back) {
    return inner_.handle_established_inbound_connection(id, peer, local, send_back);
  }
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId id, const PeerId& peer,
                                                                                 const Multiaddr& address,
                                                                                 Endpoint role, PortUse port_use) {
    return inner_.handle_established_outbound_connection(id, peer, address, role, port_use);
  }
  void on_connection_handler_event(const PeerId& peer, ConnectionId id, Handler::ToBehaviour event) {
    inner_.on_connection_handler_event(peer, id, std::move(event));
  }

  void on_swarm_event(const FromSwarm& event);
  /// Queued actions first, then what the instance yields, then a due probe.
  Poll<Command> poll(Context& cx);

 private:
  using InnerEvent = AutonatRequestResponse::Event;
  struct OutboundProbe {
    ProbeId probe_id;
    std::vector<Multiaddr> addresses;  // asked for
  };

  void on_connection_established(const FromSwarm::ConnectionEstablished& established);
  void probe_address(const Multiaddr& address);
  void route(InnerEvent event);

  // Client side.
  std::optional<OutboundProbeEvent> poll_auto_probe(Context& cx);
  OutboundProbeEvent run_probe();
  std::vector<Multiaddr> probe_addresses();
  std::optional<PeerId> choose_server(const std::vector<Multiaddr>& addresses);
  void on_response(const PeerId& server, request_response::OutboundRequestId id, DialResponse response);
  void on_outbound_failure(const PeerId& server, request_response::OutboundRequestId id,
                           const request_response::OutboundFailure& failure);

  // Server side.
  void on_request(const PeerId& client, request_response::InboundRequestId id, DialRequest request,
                  request_response::ResponseChannel<DialResponse> channel);

  void generate(Event event) { pending_actions_.push_back(Command(Command::GenerateEvent{std::move(event)})); }

  PeerId local_peer_;
  Config config_;
  std::shared_ptr<TimerSource> timers_;
  AutonatRequestResponse inner_;
  ProbeVerdict verdict_;
  ConnectedPeers connected_;
  ListenAddresses listen_addresses_;
  std::vector<Multiaddr> candidates_;  // without repeats, in the order offered
  std::size_t candidate_cursor_ = 0;
  std::deque<std::pair<PeerId, Instant>> throttled_servers_;  // oldest first
  std::map<std::uint64_t, OutboundProbe> ongoing_outbound_;    // by outbound request id
  ServerProbes server_;                                         // also numbers the client's probes
  DialBackAdmission admission_;
  std::deque<Command> pending_actions_;
  std::unique_ptr<Sleep> schedule_probe_;
};

}  // namespace corvetail::p2p::autonat
