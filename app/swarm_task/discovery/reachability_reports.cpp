/*
 * Turns relay, hole punching and AutoNAT events into log lines, changes to the shared status
 * record and a state with a short detail for a named status line. Changes to the record are made
 * under its mutex, and `set_connection_status` is called after that lock is released. The reports
 * also meet through the record: the NAT verdict stored by `report_autonat_status` later chooses
 * the wording of a hole punch failure.
 */
#include "app/swarm_task/discovery/reachability_reports.hpp"

#include <spdlog/spdlog.h>

#include "p2p/core/log_budget.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget relay_client_log{"[NET]", "relay client event"};
p2p::LogBudget hole_punch_log{"[NET]", "hole punch event"};
p2p::LogBudget inbound_probe_log{"[NET]", "inbound reachability probe"};

constexpr const char* kRelayLine = "Circuit Relay v2";
constexpr const char* kHolePunchLine = "Hole Punching (DCUtR)";
constexpr const char* kAutoNatLine = "AutoNAT";

const char* nat_name(NatStatus status) {
  switch (status) {
    case NatStatus::Public: return "Public";
    case NatStatus::Private: return "Private";
    default: return "Unknown";
  }
}

// The search for "cerrado" relies on the wording `report_autonat_status` stores: "Peer cerrado
// (NAT)" matches, "Peer abierto" does not. Changing that text there changes which message is
// chosen here.
std::string failure_message(const std::string& error_kind, const std::string& nat_status) {
  if (error_kind == "AttemptsExceeded") {
    return nat_status.find("cerrado") != std::string::npos
               ? "Ambos peers cerrados (NAT). 3 intentos fallidos. Comunicacion via relay."
               : "3 intentos fallidos. El peer remoto puede tener NAT restrictivo.";
  }
  if (error_kind == "NoDirectConnection") return "No se encontro direccion directa del peer remoto.";
  return "Hole punching fallido. Usando relay como respaldo.";
}

NatStatus status_kind(const p2p::autonat::NatStatus& status) {
  using Kind = p2p::autonat::NatStatus::Kind;
  switch (status.kind) {
    case Kind::Public: return NatStatus::Public;
    case Kind::Private: return NatStatus::Private;
    case Kind::Unknown: break;
  }
  return NatStatus::Unknown;
}

}  // namespace

void report_relay_client_event(ConnectionStatus& status, RelayClientEventKind kind, std::string_view text) {
  // The budget limits the log line alone; the record and the status line are updated even when the
  // line is held back.
  if (relay_client_log.allow()) spdlog::info("RELAY CLIENT: {}", text);
  // Stays null for a kind that has nothing to show, and the status line is then left as it was.
  const char* detail = nullptr;
  const char* state = "ok";
  {
    // The inner scope ends the lock before `set_connection_status` receives the same status
    // object.
    std::lock_guard lock(status.mutex);
    auto& record = status.record;
    switch (kind) {
      case RelayClientEventKind::ReservationAccepted:
        record.relay_active = true;
        // A reservation also arrives as a renewal while circuits have already been counted: with a
        // count of 2 this stays false, and only a count of 0 means that the node is still waiting
        // for peers.
        record.relay_reservation_only = record.relay_peer_circuits == 0;
        detail = "Reserva activa (esperando peers)";
        break;
      case RelayClientEventKind::ReservationFailed:
        state = "fail";
        detail = "Reserva rechazada";
        break;
      case RelayClientEventKind::InboundCircuit:
      case RelayClientEventKind::OutboundCircuit:
        // The count stops at its maximum instead of wrapping to 0, which would make the next
        // accepted reservation look as if no peer had ever connected.
        if (record.relay_peer_circuits < UINT32_MAX) ++record.relay_peer_circuits;
        record.relay_reservation_only = false;
        detail = kind == RelayClientEventKind::InboundCircuit ? "Activo - peer conectado via relay"
                                                              : "Activo - conectado a peer via relay";
        break;
      case RelayClientEventKind::Other: break;
    }
  }
  if (detail) set_connection_status(status, kRelayLine, state, detail);
}

// An empty outcome means that the attempt is still running: the line then keeps the "pending"
// state and detail set at the top.
void report_hole_punch(ConnectionStatus& status, const std::optional<HolePunchOutcome>& outcome, std::string_view text) {
  if (hole_punch_log.allow()) spdlog::info("DCUTR (hole punch): {}", text);
  std::string state = "pending";
  std::string detail = "Intentando...";
  {
    std::lock_guard lock(status.mutex);
    auto& record = status.record;
    record.hole_punch_attempted = true;
    // Emptiness is tested first because the branches below read through `outcome`.
    if (!outcome) {
      record.hole_punch_detail = "Intentando hole punching...";
    } else if (outcome->success) {
      record.hole_punch_success = true;
      // A success clears the mark of an earlier failed attempt.
      record.hole_punch_failed = false;
      record.hole_punch_detail = "Conexion directa establecida via hole punching";
      state = "ok";
      detail = "Conexion directa establecida";
    } else {
      record.hole_punch_failed = true;
      record.hole_punch_detail = failure_message(outcome->error_kind, record.nat_status);
      state = "fail";
      // Copied while the mutex is held, so the call after the lock does not read the shared
      // record.
      detail = record.hole_punch_detail;
    }
  }
  set_connection_status(status, kHolePunchLine, state, detail);
}

void report_autonat_probe(ConnectionStatus& status, bool outbound, std::string_view text) {
  // An inbound probe tests another peer's reachability, not this node's, so it is logged and
  // leaves the status alone.
  if (!outbound) {
    if (inbound_probe_log.allow()) spdlog::info("AutoNAT inbound probe: {}", text);
    return;
  }
  spdlog::info("AutoNAT outbound probe: {}", text);
  set_connection_status(status, kAutoNatLine, "pending", "Detectando NAT...");
}

void report_autonat_status(ConnectionStatus& status, NatStatus old_status, NatStatus new_status) {
  spdlog::info("AutoNAT STATUS CHANGED: {} -> {}", nat_name(old_status), nat_name(new_status));
  // A change to Unknown is logged, but the last definite verdict stays in the record and on the
  // status line.
  if (new_status == NatStatus::Unknown) return;
  // With Unknown gone, only Public and Private remain, so one flag can choose every text below.
  const bool open = new_status == NatStatus::Public;
  {
    std::lock_guard lock(status.mutex);
    status.record.nat_status = open ? "Peer abierto" : "Peer cerrado (NAT)";
  }
  set_connection_status(status, kAutoNatLine, open ? "ok" : "fail",
                        open ? "Peer abierto - acepta conexiones directas" : "Peer cerrado - detras de NAT");
}

// Both kinds of probe share one reporter, told apart by the flag; only a status change goes on to
// alter the record.
void handle_autonat_event(ConnectionStatus& status, const p2p::autonat::Event& event) {
  std::visit(Overloaded{
                 [&](const p2p::autonat::InboundProbeEvent& probe) { report_autonat_probe(status, false, probe.debug()); },
                 [&](const p2p::autonat::OutboundProbeEvent& probe) { report_autonat_probe(status, true, probe.debug()); },
                 [&](const p2p::autonat::StatusChanged& changed) {
                   // The library's status is mapped to the app's own enum first, with anything
                   // other than Public or Private becoming Unknown.
                   report_autonat_status(status, status_kind(changed.old_status), status_kind(changed.new_status));
                 },
             },
             event.value);
}

}  // namespace corvetail::app::swarm_task
