#pragma once
// What the relay client, hole punching and reachability probing report, turned into the
// connection status: the relay, hole-punch and NAT fields of the record and the named lines
// "Circuit Relay v2", "Hole Punching (DCUtR)" and "AutoNAT". The handling of those members'
// events describes each event with the small kinds below and its one-line text.
#include <optional>
#include <string>
#include <string_view>

#include "app/state/network/connection_status.hpp"
#include "p2p/protocols/autonat/autonat_event.hpp"
#include "p2p/protocols/dcutr/dcutr_behaviour.hpp"
#include "p2p/protocols/relay/client/client_behaviour.hpp"

namespace corvetail::app::swarm_task {

enum class RelayClientEventKind { ReservationAccepted, ReservationFailed, InboundCircuit, OutboundCircuit, Other };

/// A finished hole punch: success, or the failure's kind ("AttemptsExceeded",
/// "NoDirectConnection", ...).
struct HolePunchOutcome {
  bool success = false;
  std::string error_kind;
};

enum class NatStatus { Public, Private, Unknown };

void report_relay_client_event(ConnectionStatus& status, RelayClientEventKind kind, std::string_view text);
/// None: an attempt still running.
void report_hole_punch(ConnectionStatus& status, const std::optional<HolePunchOutcome>& outcome, std::string_view text);
/// The relay client's and hole punching's own events, described and reported as above.
void report_relay_client(ConnectionStatus& status, const p2p::relay::client::Event& event);
void report_dcutr(ConnectionStatus& status, const p2p::dcutr::Event& event);

void report_autonat_probe(ConnectionStatus& status, bool outbound, std::string_view text);
void report_autonat_status(ConnectionStatus& status, NatStatus old_status, NatStatus new_status);

/// The reachability member's event: probes are logged (an outbound one marks the line as
/// detecting), a status flip sets the NAT text and the "AutoNAT" line.
void handle_autonat_event(ConnectionStatus& status, const p2p::autonat::Event& event);

}  // namespace corvetail::app::swarm_task
