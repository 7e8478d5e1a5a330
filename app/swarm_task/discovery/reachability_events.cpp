// The relay client's and hole punching's events as the swarm task sees them: each is described
// in one line (its kind, then its fields) and classified for the connection status.
#include <string>

#include "app/swarm_task/discovery/reachability_reports.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Writes an optional limit in nested form: 120 seconds with no data bound gives "Some(CircuitLimit
// { duration: Some(120s), data: None })".
std::string limit_text(const std::optional<p2p::relay::CircuitLimit>& limit) {
  if (!limit) return "None";
  auto field = [](const auto& value, auto&& show) { return value ? "Some(" + show(*value) + ")" : std::string("None"); };
  return "Some(CircuitLimit { duration: " +
         field(limit->duration, [](auto seconds) { return std::to_string(seconds.count()) + "s"; }) +
         ", data: " + field(limit->data, [](auto bytes) { return std::to_string(bytes); }) + " })";
}

}  // namespace

void report_relay_client(ConnectionStatus& status, const p2p::relay::client::Event& event) {
  namespace client = p2p::relay::client;
  // The visitor has no catch-all, so a new kind of event needs its own handler here before this
  // compiles. Each handler passes its text as a view of a temporary, which lives until the report
  // call returns.
  std::visit(Overloaded{
                 [&](const client::ReservationReqAccepted& e) {
                   // First reservations and renewals are classified alike; only the text tells
                   // them apart.
                   report_relay_client_event(status, RelayClientEventKind::ReservationAccepted,
                                             "ReservationReqAccepted { relay_peer_id: " + e.relay_peer_id.to_base58() +
                                                 ", renewal: " + (e.renewal ? "true" : "false") +
                                                 ", limit: " + limit_text(e.limit) + " }");
                 },
                 [&](const client::OutboundCircuitEstablished& e) {
                   report_relay_client_event(status, RelayClientEventKind::OutboundCircuit,
                                             "OutboundCircuitEstablished { relay_peer_id: " +
                                                 e.relay_peer_id.to_base58() + ", limit: " + limit_text(e.limit) + " }");
                 },
                 [&](const client::InboundCircuitEstablished& e) {
                   // An inbound circuit is described by the peer it comes from, an outbound one by
                   // the relay it runs through.
                   report_relay_client_event(status, RelayClientEventKind::InboundCircuit,
                                             "InboundCircuitEstablished { src_peer_id: " + e.src_peer_id.to_base58() +
                                                 ", limit: " + limit_text(e.limit) + " }");
                 },
             },
             event);
}

void report_dcutr(ConnectionStatus& status, const p2p::dcutr::Event& event) {
  // The kind name is empty on success. On failure `failure_message` compares it with
  // "AttemptsExceeded" and "NoDirectConnection", so any other name gets the general message. An
  // outcome is passed every time, so events from here never show as pending.
  const HolePunchOutcome outcome{event.result.has_value(), event.result ? "" : event.result.error().kind_name()};
  report_hole_punch(status, outcome, event.to_string());
}

}  // namespace corvetail::app::swarm_task
