#pragma once
// The probing server's open probes and how they end in failure. A peer asks this node to dial
// it back; the server keeps one probe per asking peer until the dial-back connects or fails.
// A failed dial-back is answered with a refusal (never attempted) or an error (attempted),
// each with a short explanation of at most 603 bytes; a dial request whose exchange failed is
// reported as a probe failure too.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/protocols/autonat/autonat_message.hpp"
#include "p2p/protocols/request_response/event.hpp"
#include "p2p/swarm/dial_error.hpp"

namespace corvetail::p2p::autonat {

struct ProbeId {
  std::uint64_t value = 0;
  bool operator==(const ProbeId&) const = default;
};

/// One probe the server is running for an asking peer.
struct OngoingProbe {
  ProbeId probe_id;
  request_response::InboundRequestId request_id;  // of the peer's dial request
  std::vector<Multiaddr> addresses;                // dialled back
  request_response::ResponseChannel<DialResponse> channel;
  ConnectionId dial_back_connection;  // the id given to the dial-back dial when it was queued
};

/// Why a probe of the server failed: the exchange of the dial request failed, or the server
/// answered with an error.
struct ServerProbeError {
  std::variant<request_response::InboundFailure, ProbeResponseError> value;

  /// "InboundRequest(Timeout)", "Response(DialRefused)".
  std::string debug() const;
};

struct ServerProbeFailure {
  ProbeId probe_id;
  PeerId peer;
  ServerProbeError error;
};

/// The server's open probes, at most one per asking peer, and the probe numbering that the
/// client's probes share.
struct ServerProbes {
  std::map<PeerId, OngoingProbe> ongoing;
  std::uint64_t next_probe_id = 0;

  ProbeId take_probe_id() { return ProbeId{next_probe_id++}; }
};

/// Answers the peer whose dial-back this failed dial was, and reports the failed probe;
/// nothing for a dial without a peer, for a peer without a probe, or for another dial to the
/// probe's peer (whose probe stays open).
std::optional<ServerProbeFailure> autonat_server_on_dial_back_error(ServerProbes& probes,
                                                                    const std::optional<PeerId>& peer,
                                                                    const DialError& error, ConnectionId connection);

/// A dial request whose exchange failed ends the peer's probe when it belongs to it; either
/// way it is reported as a probe failure (a fresh probe id when no probe matched).
ServerProbeFailure autonat_server_on_inbound_failure(ServerProbes& probes, const PeerId& peer,
                                                     request_response::InboundRequestId request_id,
                                                     const request_response::InboundFailure& failure);

/// The explanation sent with the failure reply, and the error it goes with.
struct DialBackReply {
  ProbeResponseError error;
  std::string status_text;
};
DialBackReply dial_back_reply(const DialError& error);

}  // namespace corvetail::p2p::autonat
