/*
 * Compares the table of reserved relays with the swarm's connections and repairs the differences.
 * Planning only reads; the run then carries out one repair per relay and writes listener changes
 * back into the table. A repair that fails leaves the entry in a state that the next plan picks up
 * again, so no retry counter is kept.
 */
#include "app/swarm_task/connections/relay_watch.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"

namespace corvetail::app::swarm_task {
namespace {

void redial(SwarmPort& swarm, const p2p::PeerId& relay, const RelayListener& record) {
  auto address = record.base.with_p2p(relay);
  if (!address) return;  // a base address that already names another peer
  spdlog::info("[RELAY-WATCH] {} sin conexión — re-dial a {}", peer_id_short(relay), address->to_string());
  if (auto dialed = swarm.dial(p2p::dial_opts::DialOpts::address(*address)); !dialed) {
    spdlog::warn("[RELAY-WATCH] re-dial de {} falló: {}", peer_id_short(relay), dialed.error().display());
  }
}

void rereserve(SwarmPort& swarm, const p2p::PeerId& relay, RelayListener& record) {
  spdlog::info("[RELAY-WATCH] {} conectado sin listener de circuito — re-reserva en {}", peer_id_short(relay),
               record.circuit.to_string());
  auto listening = swarm.listen_on(record.circuit);
  if (!listening) {
    spdlog::warn("[RELAY-WATCH] re-reserva en {} falló: {}", peer_id_short(relay), listening.error());
    // An empty listener is what makes the next plan ask for this reservation again.
    record.listener.reset();
    return;
  }
  // From here on the plan leaves this relay out while it stays connected and the listener remains
  // set.
  record.listener = *listening;
  spdlog::info("[RELAY-WATCH] listener de circuito con {} re-registrado ({})", peer_id_short(relay),
               listening->value);
}

}  // namespace

std::vector<std::pair<p2p::PeerId, RelayRepair>> relay_watch_plan(const std::map<p2p::PeerId, RelayListener>& relays,
                                                                  const SwarmPort& swarm) {
  std::vector<std::pair<p2p::PeerId, RelayRepair>> plan;
  for (const auto& [relay, record] : relays) {
    // A lost connection comes before a missing listener, so a relay lacking both is only redialled
    // now and gets its reservation at a later watch.
    if (!swarm.is_connected(relay)) {
      plan.emplace_back(relay, RelayRepair::Redial);
    } else if (!record.listener) {
      plan.emplace_back(relay, RelayRepair::Rereserve);
    }
  }
  return plan;
}

void run_relay_watch(SwarmPort& swarm, std::map<p2p::PeerId, RelayListener>& relays) {
  for (const auto& [relay, repair] : relay_watch_plan(relays, swarm)) {
    // The plan holds copies of the ids, so the record is looked up again to get one that can be
    // changed.
    auto found = relays.find(relay);
    if (found == relays.end()) continue;
    if (repair == RelayRepair::Redial) {
      redial(swarm, relay, found->second);
    } else {
      rereserve(swarm, relay, found->second);
    }
  }
}

}  // namespace corvetail::app::swarm_task
