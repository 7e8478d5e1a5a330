#pragma once
// What the reachability behaviour hands up: how the probes this node asked for went (client
// side), how the probes it ran for others went (server side), and flips of the assumed status.
// Each event has a one-line debug text for the logs.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/protocols/autonat/nat_status.hpp"
#include "p2p/protocols/autonat/server_requests.hpp"

namespace corvetail::p2p::autonat {

struct OutboundProbeError {
  struct OutboundRequest {
    request_response::OutboundFailure failure;  // the server failed the exchange
  };
  struct NoServer {};
  struct NoAddresses {};
  struct Response {
    ProbeResponseError error;  // the server's error answer
  };
  /// The server named an address that was not asked for.
  struct UnrelatedAddress {
    Multiaddr address;
  };
  /// The server named an address on the IP it is itself connected from.
  struct VerifierNotExternal {};
  std::variant<OutboundRequest, NoServer, NoAddresses, Response, UnrelatedAddress, VerifierNotExternal> value;

  std::string debug() const;
};

struct OutboundProbeEvent {
  struct Request {
    ProbeId probe_id;
    PeerId peer;  // the chosen server
    std::vector<Multiaddr> addresses;
  };
  struct Response {
    ProbeId probe_id;
    PeerId peer;
    Multiaddr address;  // where the server reached this node
    std::vector<Multiaddr> addresses;
  };
  struct Error {
    ProbeId probe_id;
    std::optional<PeerId> peer;  // none when no request was sent
    OutboundProbeError error;
    std::vector<Multiaddr> addresses;
    std::optional<std::string> status_text;  // the server's, with an error answer
  };
  std::variant<Request, Response, Error> value;

  std::string debug() const;
};

struct InboundProbeEvent {
  struct Request {
    ProbeId probe_id;
    PeerId peer;  // the asking client
    std::vector<Multiaddr> addresses;  // dialled back
  };
  using Response = ServerProbeSucceeded;
  using Error = ServerProbeFailure;
  std::variant<Request, Response, Error> value;

  std::string debug() const;
};

struct StatusChanged {
  NatStatus old_status;
  NatStatus new_status;
};

struct Event {
  std::variant<InboundProbeEvent, OutboundProbeEvent, StatusChanged> value;

  std::string debug() const;
};

}  // namespace corvetail::p2p::autonat
