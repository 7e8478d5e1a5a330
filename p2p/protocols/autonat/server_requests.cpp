#include "p2p/protocols/autonat/server_requests.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"

namespace corvetail::p2p::autonat {

std::variant<ServerProbeStarted, ServerProbeFailure> autonat_server_on_request(
    ServerProbes& probes, DialBackAdmission& admission, Asker asker, request_response::InboundRequestId request_id,
    const DialRequest& request, request_response::ResponseChannel<DialResponse> channel, Instant now) {
  const ProbeId probe_id = probes.take_probe_id();
  asker.dial_back_ongoing = probes.ongoing.contains(asker.peer);
  auto admitted = admission.admit(asker, request, now);
  if (auto* refusal = std::get_if<DialBackRefusal>(&admitted)) {
    spdlog::debug("Reject inbound dial request from peer {}: {}", asker.peer, refusal->status_text);
    (void)channel.send(DialResponse{tl::unexpected(refusal->error), refusal->status_text});
    return ServerProbeFailure{probe_id, asker.peer, ServerProbeError{refusal->error}};
  }
  auto& addresses = std::get<std::vector<Multiaddr>>(admitted);
  spdlog::debug("Inbound dial request from peer {} with dial-back addresses {}", asker.peer, fmt::join(addresses, ", "));
  auto dial = dial_opts::DialOpts::peer(asker.peer, addresses);
  // Exactly the admitted addresses: an address another behaviour knows for the peer might be
  // one at which the asker does not stand.
  dial.extend_addresses_through_behaviour = false;
  dial.condition = PeerCondition::Always;
  dial.dial_concurrency_factor_override = 1;
  // From a port of its own: a dial-back from the port the asker already talks to would come in
  // on that flow, through any NAT in between, and prove nothing about unsolicited dials.
  dial.port_use = PortUse::New;
  probes.ongoing.insert_or_assign(asker.peer,
                                  OngoingProbe{probe_id, request_id, addresses, std::move(channel), dial.connection_id});
  return ServerProbeStarted{probe_id, asker.peer, std::move(addresses), std::move(dial)};
}

std::optional<ServerProbeSucceeded> autonat_server_on_outbound_connection(ServerProbes& probes, const PeerId& peer,
                                                                          const Multiaddr& dialled,
                                                                          ConnectionId connection) {
  auto probe = probes.ongoing.find(peer);
  if (probe == probes.ongoing.end() || probe->second.dial_back_connection != connection) return std::nullopt;
  const auto& addresses = probe->second.addresses;
  if (std::find(addresses.begin(), addresses.end(), dialled) == addresses.end()) return std::nullopt;
  spdlog::debug("Dial-back to peer {} succeeded at {}", peer, dialled);
  OngoingProbe done = std::move(probe->second);
  probes.ongoing.erase(probe);
  (void)done.channel.send(DialResponse{dialled, std::nullopt});
  return ServerProbeSucceeded{done.probe_id, peer, dialled};
}

}  // namespace corvetail::p2p::autonat
