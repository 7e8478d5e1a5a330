#include "p2p/protocols/autonat/autonat_behaviour.hpp"

#include <algorithm>
#include <random>

#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "p2p/core/program_fault.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/protocols/autonat/address_ips.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::autonat {

static_assert(NetworkBehaviour<Behaviour>);

namespace {

DialBackLimits dial_back_limits(const Config& config) {
  return DialBackLimits{config.throttle_clients_period, config.throttle_clients_global_max,
                        config.throttle_clients_peer_max, config.max_peer_addresses};
}

// The address without the peer ids that end it.
Multiaddr without_peer_suffix(Multiaddr address) {
  while (true) {
    Multiaddr shorter = address;
    auto last = shorter.pop();
    if (!last || !std::holds_alternative<proto::P2p>(*last)) return address;
    address = std::move(shorter);
  }
}

template <class T>
const T& pick_uniformly(const std::vector<T>& items) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(generator)];
}

}  // namespace

Behaviour::Behaviour(PeerId local_peer, Config config, std::shared_ptr<TimerSource> timers)
    : local_peer_(std::move(local_peer)),
      config_(config),
      timers_(std::move(timers)),
      inner_(make_autonat_request_response(config.timeout, timers_)),
      verdict_(config, timers_->now()),
      connected_(config.only_global_ips),
      admission_(dial_back_limits(config)) {}

void Behaviour::on_swarm_event(const FromSwarm& event) {
  listen_addresses_.on_swarm_event(event);
  inner_.on_swarm_event(event);
  if (const auto* established = event.get<FromSwarm::ConnectionEstablished>()) {
    on_connection_established(*established);
  } else if (const auto* closed = event.get<FromSwarm::ConnectionClosed>()) {
    connected_.closed(closed->peer_id, closed->connection_id);
  } else if (const auto* change = event.get<FromSwarm::AddressChange>()) {
    connected_.address_changed(change->peer_id, change->connection_id, change->old_endpoint, change->new_endpoint);
  } else if (const auto* failure = event.get<FromSwarm::DialFailure>()) {
    if (auto failed = autonat_server_on_dial_back_error(server_, failure->peer_id, failure->error,
                                                        failure->connection_id)) {
      generate(Event{InboundProbeEvent{std::move(*failed)}});
    }
  } else if (event.get<FromSwarm::NewListenAddr>()) {
    verdict_.new_address();
  } else if (const auto* expired = event.get<FromSwarm::ExpiredListenAddr>()) {
    verdict_.address_expired(expired->address);
  } else if (const auto* expired = event.get<FromSwarm::ExternalAddrExpired>()) {
    verdict_.address_expired(expired->address);
  } else if (const auto* candidate = event.get<FromSwarm::ExternalAddrCandidate>()) {
    // Under strict probing only addresses this node chose itself are probed.
    if (!config_.strict_probing) probe_address(candidate->address);
  }
}

void Behaviour::on_connection_established(const FromSwarm::ConnectionEstablished& established) {
  const auto& endpoint = established.endpoint;
  connected_.established(established.peer_id, established.connection_id, endpoint);
  if (endpoint.is_dialer_role()) {
    if (auto done = autonat_server_on_outbound_connection(server_, established.peer_id, endpoint.dialer()->address,
                                                          established.connection_id)) {
      generate(Event{InboundProbeEvent{std::move(*done)}});
    }
  } else if (endpoint.listener()) {
    verdict_.inbound_connection();
  }
  // A connection this node dialled in the listener role (a hole punch) tells nothing.
}

void Behaviour::probe_address(const Multiaddr& address) {
  if (std::find(candidates_.begin(), candidates_.end(), address) == candidates_.end()) candidates_.push_back(address);
  verdict_.new_address();
}

Poll<Behaviour::Command> Behaviour::poll(Context& cx) {
  while (true) {
    if (!pending_actions_.empty()) {
      Command action = std::move(pending_actions_.front());
      pending_actions_.pop_front();
      return action;
    }
    auto polled = inner_.poll(cx);
    if (polled.is_ready()) {
      auto command = polled.take();
      if (auto* generated = std::get_if<AutonatRequestResponse::Command::GenerateEvent>(&command.value)) {
        route(std::move(generated->event));
      } else {
        pending_actions_.push_back(std::move(command).map_out([](InnerEvent&&) -> Event {
          program_fault("an event of the probe instance was passed on unrouted");
        }));
      }
      continue;
    }
    if (auto probe = poll_auto_probe(cx)) {
      generate(Event{std::move(*probe)});
      continue;
    }
    return pending;
  }
}

void Behaviour::route(InnerEvent event) {
  std::visit(Overloaded{
                 [&](InnerEvent::Message& message) {
                   using Message = request_response::RequestResponseMessage<DialRequest, DialResponse>;
                   if (auto* request = std::get_if<Message::Request>(&message.message.value)) {
                     on_request(message.peer, request->request_id, std::move(request->request),
                                std::move(request->channel));
                   } else {
                     auto& response = std::get<Message::Response>(message.message.value);
                     on_response(message.peer, response.request_id, std::move(response.response));
                   }
                 },
                 [&](InnerEvent::OutboundFailure& failure) {
                   on_outbound_failure(failure.peer, failure.request_id, failure.error);
                 },
                 [&](InnerEvent::InboundFailure& failure) {
                   generate(Event{InboundProbeEvent{
                       autonat_server_on_inbound_failure(server_, failure.peer, failure.request_id, failure.error)}});
                 },
                 [](InnerEvent::ResponseSent&) {},
             },
             event.value);
}

std::optional<OutboundProbeEvent> Behaviour::poll_auto_probe(Context& cx) {
  sleep_until_deadline(schedule_probe_, *timers_, verdict_.next_probe());
  if (schedule_probe_->poll(cx).is_pending()) return std::nullopt;
  return run_probe();
}

OutboundProbeEvent Behaviour::run_probe() {
  std::vector<Multiaddr> addresses = probe_addresses();
  const ProbeId probe_id = server_.take_probe_id();
  const Instant now = timers_->now();
  verdict_.probe_started(now);
  OutboundProbeError error{OutboundProbeError::NoAddresses{}};
  if (addresses.empty()) {
    spdlog::debug("[autonat] Outbound dial-back request aborted: No dial-back addresses");
  } else if (auto server = choose_server(addresses)) {
    auto request_id = inner_.send_request(*server, DialRequest{local_peer_, addresses});
    throttled_servers_.emplace_back(*server, now);
    spdlog::debug("[autonat] Send dial-back request to peer peer={}", *server);
    ongoing_outbound_.insert_or_assign(request_id.value, OutboundProbe{probe_id, addresses});
    return OutboundProbeEvent{OutboundProbeEvent::Request{probe_id, *server, std::move(addresses)}};
  } else {
    error = OutboundProbeError{OutboundProbeError::NoServer{}};
  }
  verdict_.report(NatStatus::unknown());
  return OutboundProbeEvent{OutboundProbeEvent::Error{probe_id, std::nullopt, std::move(error), std::move(addresses),
                                                      std::nullopt}};
}

std::vector<Multiaddr> Behaviour::probe_addresses() {
  if (config_.strict_probing) {
    // One candidate per probe, in turn, so that each answer speaks for one address.
    if (candidates_.empty()) return {};
    const std::size_t position = candidate_cursor_ % candidates_.size();
    candidate_cursor_ = position + 1;
    return {candidates_[position]};
  }
  std::vector<Multiaddr> addresses = candidates_;
  const auto& listening = listen_addresses_.addresses();
  addresses.insert(addresses.end(), listening.begin(), listening.end());
  return addresses;
}

std::optional<PeerId> Behaviour::choose_server(const std::vector<Multiaddr>& addresses) {
  const Instant now = timers_->now();
  while (!throttled_servers_.empty() && throttled_servers_.front().second + config_.throttle_server_period < now) {
    throttled_servers_.pop_front();
  }
  std::vector<PeerId> servers;
  if (config_.use_connected) servers = connected_.qualified_peers();
  std::erase_if(servers, [&](const PeerId& peer) {
    return std::any_of(throttled_servers_.begin(), throttled_servers_.end(),
                       [&](const auto& entry) { return entry.first == peer; });
  });
  if (config_.strict_probing) {
    // A server on one of the probed IPs would only show that this node reaches itself.
    std::vector<Protocol> probe_ips;
    for (const auto& address : addresses) {
      if (auto ip = first_ip(address)) probe_ips.push_back(*ip);
    }
    std::erase_if(servers, [&](const PeerId& peer) {
      auto ips = connected_.qualified_ips(peer);
      return std::none_of(ips.begin(), ips.end(), [&](const Protocol& ip) {
        return std::find(probe_ips.begin(), probe_ips.end(), ip) == probe_ips.end();
      });
    });
  }
  if (servers.empty()) return std::nullopt;
  return pick_uniformly(servers);
}

void Behaviour::on_response(const PeerId& server, request_response::OutboundRequestId id, DialResponse response) {
  spdlog::debug("[autonat] Outbound dial-back request returned response status_text={}",
                response.status_text.value_or(""));
  OutboundProbe probe{};
  if (auto node = ongoing_outbound_.extract(id.value)) {
    probe = std::move(node.mapped());
  } else {
    probe.probe_id = server_.take_probe_id();
  }

  std::optional<OutboundProbeError> error;
  std::optional<Multiaddr> reached;
  NatStatus reported = NatStatus::unknown();
  if (!response.result) {
    error = OutboundProbeError{OutboundProbeError::Response{response.result.error()}};
    if (response.result.error() == ProbeResponseError::DialError) reported = NatStatus::private_();
  } else if (!config_.strict_probing) {
    reached = *response.result;
  } else {
    Multiaddr address = without_peer_suffix(*response.result);
    const bool asked = std::any_of(probe.addresses.begin(), probe.addresses.end(),
                                   [&](const Multiaddr& a) { return without_peer_suffix(a) == address; });
    auto ip = first_ip(address);
    auto server_ips = connected_.qualified_ips(server);
    if (!asked) {
      error = OutboundProbeError{OutboundProbeError::UnrelatedAddress{address}};
    } else if (ip && std::find(server_ips.begin(), server_ips.end(), *ip) != server_ips.end()) {
      error = OutboundProbeError{OutboundProbeError::VerifierNotExternal{}};
    } else {
      reached = std::move(address);
    }
  }
  if (reached) reported = NatStatus::public_at(*reached);

  if (reached) {
    generate(Event{OutboundProbeEvent{
        OutboundProbeEvent::Response{probe.probe_id, server, *reached, std::move(probe.addresses)}}});
  } else {
    generate(Event{OutboundProbeEvent{OutboundProbeEvent::Error{probe.probe_id, server, std::move(*error),
                                                                std::move(probe.addresses),
                                                                std::move(response.status_text)}}});
  }
  if (auto old = verdict_.report(reported)) generate(Event{StatusChanged{std::move(*old), verdict_.status()}});
  if (reached) pending_actions_.push_back(Command(Command::ExternalAddrConfirmed{*reached}));
}

void Behaviour::on_outbound_failure(const PeerId& server, request_response::OutboundRequestId id,
                                    const request_response::OutboundFailure& failure) {
  spdlog::debug("[autonat] Outbound Failure {} when on dial-back request to peer. peer={}", failure.debug(), server);
  OutboundProbe probe{};
  if (auto node = ongoing_outbound_.extract(id.value)) {
    probe = std::move(node.mapped());
  } else {
    probe.probe_id = server_.take_probe_id();
  }
  verdict_.probe_failed(timers_->now());
  generate(Event{OutboundProbeEvent{OutboundProbeEvent::Error{
      probe.probe_id, server, OutboundProbeError{OutboundProbeError::OutboundRequest{failure}},
      std::move(probe.addresses), std::nullopt}}});
}

void Behaviour::on_request(const PeerId& client, request_response::InboundRequestId id, DialRequest request,
                           request_response::ResponseChannel<DialResponse> channel) {
  Asker asker{client, false, connected_.contains(client), connected_.observed_address(client)};
  auto outcome = autonat_server_on_request(server_, admission_, std::move(asker), id, request, std::move(channel),
                                           timers_->now());
  if (auto* refused = std::get_if<ServerProbeFailure>(&outcome)) {
    generate(Event{InboundProbeEvent{std::move(*refused)}});
    return;
  }
  auto& started = std::get<ServerProbeStarted>(outcome);
  generate(Event{InboundProbeEvent{
      InboundProbeEvent::Request{started.probe_id, started.peer, std::move(started.addresses)}}});
  pending_actions_.push_back(Command(Command::Dial{std::move(started.dial)}));
}

}  // namespace corvetail::p2p::autonat
