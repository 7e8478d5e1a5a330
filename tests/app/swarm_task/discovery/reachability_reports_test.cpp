// Relay, hole-punch and reachability reports in the connection status.
#include <gtest/gtest.h>

#include "app/swarm_task/discovery/reachability_reports.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Finds the first entry with that name and returns a reference into the status's own list, so use
// it before the next report changes that list. A missing name throws, which fails the test with
// the name in the message.
const ReachabilityStrategy& line(const ConnectionStatus& status, const std::string& name) {
  for (const auto& entry : status.record.strategies) {
    if (entry.name == name) return entry;
  }
  throw std::runtime_error("no status line " + name);
}

// The calls build on one status, so their order matters: reservation, circuit, reservation again,
// an event of no interest, then a failure.
TEST(ReachabilityReports, RelayReservationOnlyUntilACircuitExists) {
  ConnectionStatus status;
  report_relay_client_event(status, RelayClientEventKind::ReservationAccepted, "ReservationReqAccepted");
  EXPECT_TRUE(status.record.relay_reservation_only);
  report_relay_client_event(status, RelayClientEventKind::InboundCircuit, "InboundCircuitEstablished");
  // The same event that set the flag at the start must not set it again now that one circuit is
  // counted.
  report_relay_client_event(status, RelayClientEventKind::ReservationAccepted, "ReservationReqAccepted");
  EXPECT_FALSE(status.record.relay_reservation_only) << "a reservation while circuits exist";
  EXPECT_EQ(status.record.relay_peer_circuits, 1u);
  report_relay_client_event(status, RelayClientEventKind::Other, "x");
  // The line's text and the flag are separate: the text speaks of a reservation waiting for peers
  // while the flag is false and the circuit count is 1.
  EXPECT_EQ(line(status, "Circuit Relay v2").detail, "Reserva activa (esperando peers)");
  report_relay_client_event(status, RelayClientEventKind::ReservationFailed, "ReservationReqFailed");
  EXPECT_EQ(line(status, "Circuit Relay v2").status, "fail");
}

// The wording is chosen from the failure kind first; for AttemptsExceeded the node's own NAT
// verdict then decides between blaming both sides and only the remote one.
TEST(ReachabilityReports, HolePunchFailureMessagesDependOnTheKindAndTheNat) {
  struct Case {
    // Put into the record before the reports, as an earlier AutoNAT verdict would be; empty means
    // this node is not known to be closed.
    const char* nat;
    // The kind arrives as text, and "Other" gets the general message about falling back to the
    // relay.
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {"Peer cerrado (NAT)", "AttemptsExceeded", "Ambos peers cerrados (NAT). 3 intentos fallidos. Comunicacion via relay."},
      {"", "AttemptsExceeded", "3 intentos fallidos. El peer remoto puede tener NAT restrictivo."},
      {"", "NoDirectConnection", "No se encontro direccion directa del peer remoto."},
      {"", "Other", "Hole punching fallido. Usando relay como respaldo."},
  };
  for (const auto& c : cases) {
    ConnectionStatus status;
    status.record.nat_status = c.nat;
    // The success comes first so that the failure after it has something to overwrite. Both flags
    // end up true: they tell what has happened so far, while the line tells the latest outcome.
    report_hole_punch(status, HolePunchOutcome{true, ""}, "ok");
    report_hole_punch(status, HolePunchOutcome{false, c.kind}, "failed");
    EXPECT_TRUE(status.record.hole_punch_success) << "an earlier success stays";
    EXPECT_TRUE(status.record.hole_punch_failed);
    EXPECT_EQ(line(status, "Hole Punching (DCUtR)").detail, c.message) << c.kind;
  }
  ConnectionStatus running;
  // No outcome means the attempt is still running, which is neither success nor failure.
  report_hole_punch(running, std::nullopt, "attempt");
  EXPECT_EQ(line(running, "Hole Punching (DCUtR)").status, "pending");
}

// Here the p2p library's own event types go in, so the step that turns them into kinds and
// outcomes is covered too, which the tests above bypass by passing those directly.
TEST(ReachabilityReports, TheMembersOwnEventsAreClassifiedByTheirKind) {
  ConnectionStatus status;
  const auto relay = p2p::PeerId::random();
  report_relay_client(status, p2p::relay::client::ReservationReqAccepted{relay, false, std::nullopt});
  EXPECT_TRUE(status.record.relay_active);
  // An outbound circuit counts as an inbound one does: the counter goes from 0 to 1 and the line
  // changes to connected.
  report_relay_client(status, p2p::relay::client::OutboundCircuitEstablished{relay, std::nullopt});
  EXPECT_EQ(status.record.relay_peer_circuits, 1u);
  EXPECT_EQ(line(status, "Circuit Relay v2").detail, "Activo - conectado a peer via relay");

  const auto remote = p2p::PeerId::random();
  // A connection id in the event's result is a success; the errors further down travel in the same
  // field as an unexpected value.
  report_dcutr(status, p2p::dcutr::Event{remote, p2p::ConnectionId{7}});
  EXPECT_EQ(line(status, "Hole Punching (DCUtR)").status, "ok");
  using p2p::dcutr::Error;
  // No NAT verdict was reported on this status, so the text blames only the remote peer's NAT.
  report_dcutr(status, p2p::dcutr::Event{remote, tl::unexpected(Error{Error::Kind::AttemptsExceeded, {}})});
  EXPECT_EQ(line(status, "Hole Punching (DCUtR)").detail,
            "3 intentos fallidos. El peer remoto puede tener NAT restrictivo.");
  // OutboundError has no message of its own and ends in the general one.
  report_dcutr(status, p2p::dcutr::Event{remote, tl::unexpected(Error{Error::Kind::OutboundError, {}})});
  EXPECT_EQ(line(status, "Hole Punching (DCUtR)").detail, "Hole punching fallido. Usando relay como respaldo.");
}

// The status reports take the old verdict first and the new one second. Only the new one is
// applied, and a new Unknown keeps the last known verdict and its line.
TEST(ReachabilityReports, AutoNatUnknownLeavesEverythingAsItWas) {
  ConnectionStatus status;
  report_autonat_probe(status, true, "probe");
  report_autonat_status(status, NatStatus::Unknown, NatStatus::Private);
  EXPECT_EQ(status.record.nat_status, "Peer cerrado (NAT)");
  // Private to Unknown: the text stays "Peer cerrado (NAT)" and the line stays "fail".
  report_autonat_status(status, NatStatus::Private, NatStatus::Unknown);
  EXPECT_EQ(status.record.nat_status, "Peer cerrado (NAT)");
  EXPECT_EQ(line(status, "AutoNAT").status, "fail");
  report_autonat_status(status, NatStatus::Unknown, NatStatus::Public);
  EXPECT_EQ(line(status, "AutoNAT").detail, "Peer abierto - acepta conexiones directas");
  // One probe and three status reports leave a single entry, because the "AutoNAT" line is updated
  // in place rather than appended.
  EXPECT_EQ(status.record.strategies.size(), 1u);
}

// Every case starts from a fresh status, whose verdict is kNatUnknown. The expired address
// therefore shows that a change to unknown writes nothing, not that it resets an earlier verdict.
TEST(ReachabilityReports, TheProbesEventsReachTheStatusTheInterfaceReads) {
  namespace autonat = p2p::autonat;
  const auto peer = p2p::PeerId::random();
  const auto reached = *p2p::Multiaddr::parse("/ip4/5.6.7.8/tcp/4001");
  struct EventCase {
    const char* name;
    autonat::Event event;
    std::string nat_status;               // after the event
    std::optional<std::string> autonat;   // the "AutoNAT" line's state, none when absent
  };
  const EventCase cases[] = {
      {"a probe served for another peer is only logged",
       {autonat::InboundProbeEvent{autonat::InboundProbeEvent::Request{{1}, peer, {reached}}}}, kNatUnknown,
       std::nullopt},
      {"an own probe shows detection under way",
       {autonat::OutboundProbeEvent{autonat::OutboundProbeEvent::Request{{2}, peer, {reached}}}}, kNatUnknown,
       "pending"},
      {"a flip to public opens the node",
       {autonat::StatusChanged{autonat::NatStatus::unknown(), autonat::NatStatus::public_at(reached)}},
       "Peer abierto", "ok"},
      {"a flip to private closes it",
       {autonat::StatusChanged{autonat::NatStatus::public_at(reached), autonat::NatStatus::private_()}},
       "Peer cerrado (NAT)", "fail"},
      {"an expired public address says nothing yet",
       {autonat::StatusChanged{autonat::NatStatus::public_at(reached), autonat::NatStatus::unknown()}}, kNatUnknown,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionStatus status;
    handle_autonat_event(status, c.event);
    EXPECT_EQ(status.record.nat_status, c.nat_status);
    if (c.autonat) {
      EXPECT_EQ(line(status, "AutoNAT").status, *c.autonat);
    } else {
      // The whole list must be empty, so a line under another name would fail as well; asking for
      // the "AutoNAT" line here would throw.
      EXPECT_TRUE(status.record.strategies.empty());
    }
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
