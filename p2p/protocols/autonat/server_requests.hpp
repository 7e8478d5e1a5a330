#pragma once
// The reachability server's answer to a dial request and to a dial-back that connected. An
// accepted request opens the asking peer's probe and asks for a dial of exactly the admitted
// addresses, one at a time, even when already connected; a refused one is answered at once on
// its channel with the refusal's status and text.
#include <optional>
#include <variant>
#include <vector>

#include "p2p/protocols/autonat/dial_back_admission.hpp"
#include "p2p/protocols/autonat/server_probes.hpp"
#include "p2p/swarm/dial_opts.hpp"

namespace corvetail::p2p::autonat {

/// The probe opened for an accepted request, and the dial-back to start.
struct ServerProbeStarted {
  ProbeId probe_id;
  PeerId peer;
  std::vector<Multiaddr> addresses;
  dial_opts::DialOpts dial;
};

/// A dial-back connected on one of its addresses; the peer has been answered with it.
struct ServerProbeSucceeded {
  ProbeId probe_id;
  PeerId peer;
  Multiaddr address;
};

/// `asker` tells what the node knows of the sender; whether a dial-back of it is still pending
/// comes from `probes`.
std::variant<ServerProbeStarted, ServerProbeFailure> autonat_server_on_request(
    ServerProbes& probes, DialBackAdmission& admission, Asker asker, request_response::InboundRequestId request_id,
    const DialRequest& request, request_response::ResponseChannel<DialResponse> channel, Instant now);

/// Completes the peer's probe when this connection is its dial-back and reached one of its
/// addresses; anything else is not a dial-back and changes nothing.
std::optional<ServerProbeSucceeded> autonat_server_on_outbound_connection(ServerProbes& probes, const PeerId& peer,
                                                                          const Multiaddr& dialled,
                                                                          ConnectionId connection);

}  // namespace corvetail::p2p::autonat
