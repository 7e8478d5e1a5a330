// A failed dial teaches the node what not to dial again: an address where another peer answered
// is cooled for a day, a peer that keeps failing is dead for a while and leaves the routing
// table, refused or unreachable addresses leave its routing entry. A desktop peer that could not
// be reached directly is then tried through a relay circuit.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "app/program/log_text.hpp"
#include "app/state/network/dead_addresses.hpp"
#include "app/swarm_task/connections/peer_events.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget outbound_failure_log{"[NET]", "failed outbound connection", kConnectionLogLines};
p2p::LogBudget route_log{"[NET]", "route pruning"};

std::string target_debug(const std::optional<p2p::PeerId>& target) {
  return target ? "Some(" + target->to_base58() + ")" : std::string("None");
}

bool is_circuit(const p2p::Multiaddr& address) {
  return std::any_of(address.begin(), address.end(),
                     [](const auto& component) { return std::holds_alternative<p2p::proto::P2pCircuit>(component); });
}

// It is the address that is cooled, not the peer: nothing here touches the target's failure count.
// `target` is the peer the dial expected, `wrong.obtained` the one that answered.
void cool_route(PeerEventScope scope, const p2p::PeerId& target, const p2p::DialError::WrongPeerId& wrong) {
  const auto& address = p2p::remote_address(wrong.endpoint);
  const auto cut = strip_p2p_suffix(address);
  dead_addresses().mark(address, target, scope.now);
  if (route_log.allow()) {
    spdlog::info("[GHOST] {} respondió como {} en {} — ruta enfriada 24h (el peer conserva sus otras rutas)",
                 peer_id_short(target), peer_id_short(wrong.obtained), address.to_string());
  }
  // Both spellings are removed, with and without the peer id suffix, so the entry goes whichever
  // way it was stored.
  scope.swarm.kad_remove_address(target, address);
  scope.swarm.kad_remove_address(target, cut);
  scope.state.lethe_registry->try_use(
      [&](LetheRegistry& held) { held.remove_address(target, cut.to_string()); });
  const auto& folder = scope.state.env.data_folder;
  // Without a data folder there is no file to edit. The line is rebuilt from the address without
  // its suffix plus the expected peer's id, so an address that already ended in a peer id does not
  // get a second one.
  if (!folder.empty()) {
    remove_node_line(folder / kKnownPeersFile, cut.to_string() + "/p2p/" + target.to_base58());
  }
}

// Relay servers are exempt: a failed dial to one is not counted and cannot evict it here.
void count_failure(PeerEventScope scope, const p2p::PeerId& target) {
  if (scope.state.relay_server_peers->contains(target)) return;
  auto& table = *scope.state.peer_health;
  bool dead = false;
  PeerHealth counts;
  {
    // The lock covers only the update and the copy; the routing table call and the log line come
    // after its release and work from the copy.
    std::lock_guard lock(table.mutex);
    auto& health = table.at(target);
    dead = record_dial_failure(health, scope.now);
    counts = health;
  }
  if (!dead) return;
  scope.swarm.kad_remove_peer(target);
  if (route_log.allow()) {
    spdlog::info("[HEALTH] Peer {} marcado muerto (gen {}, consec {}, ventana {}) — evictado de la routing table",
                 peer_id_short(target), counts.generation, counts.consecutive, counts.window_failures);
  }
}

void prune_failed_addresses(PeerEventScope scope, const p2p::PeerId& target, const p2p::DialErrors& failures,
                            const std::string& lowered_text) {
  // Circuit addresses are judged by the text of the whole dial, not by their own error: once it
  // mentions a missing reservation, every circuit address in the list goes. The text must already
  // be lower case to match.
  if (lowered_text.find("no reservation") != std::string::npos) {
    for (const auto& [address, error] : failures) {
      if (!is_circuit(address)) continue;
      scope.swarm.kad_remove_address(target, address);
      if (route_log.allow()) {
        spdlog::info("Pruned stale circuit address for {}: {}", peer_id_short(target), address.to_string());
      }
    }
  }
  for (const auto& [address, error] : failures) {
    if (is_circuit(address)) continue;
    const auto text = lower_case(transport_error_text(error));
    // "Connection refused" is lowered to "connection refused" and matches; a plain "timed out"
    // matches none of the three, so that address stays in the routing entry.
    const bool dead = text.find("refused") != std::string::npos || text.find("unreachable") != std::string::npos ||
                      text.find("no route") != std::string::npos;
    if (!dead) continue;
    scope.swarm.kad_remove_address(target, address);
    if (route_log.allow()) {
      spdlog::info("[ADDR-PRUNE] Dirección muerta de {} podada: {}", peer_id_short(target), address.to_string());
    }
  }
}

}  // namespace

// The order of the checks matters: a wrong-peer answer and a denied dial return before the health
// count and the relay attempt, so neither can mark the target dead.
void handle_dial_failure(PeerEventScope scope, const p2p::swarm_event::OutgoingConnectionError& event) {
  const auto& target = event.peer_id;
  const auto& error = event.error;
  if (const auto* wrong = error.get<p2p::DialError::WrongPeerId>()) {
    if (target) cool_route(scope, *target, *wrong);
    return;
  }
  if (error.get<p2p::DialError::Denied>()) {
    spdlog::debug("Dial deferred by connection cap: peer {} (will retry when slot frees)", target_debug(target));
    return;
  }
  const auto text = error.display();
  if (outbound_failure_log.allow()) {
    spdlog::warn("CONNECTION FAILED [outbound]: peer {} error: {}", target_debug(target), text);
  }
  // Written for every failure that gets this far, even when the log budget holds back the line
  // above.
  set_connection_status(*scope.state.connection_status, endpoint_line("DIRECT", target ? peer_id_short(*target) : "?"),
                        "fail", text);
  const auto lowered_text = lower_case(text);
  if (target) {
    count_failure(scope, *target);
    // Only a transport failure carries an error per address; other kinds still count against the
    // peer but prune no single address.
    if (const auto* transport = error.get<p2p::DialError::Transport>()) {
      prune_failed_addresses(scope, *target, transport->errors, lowered_text);
    }
  }
  try_relay_circuit(scope, target, error, lowered_text);
}

}  // namespace corvetail::app::swarm_task
