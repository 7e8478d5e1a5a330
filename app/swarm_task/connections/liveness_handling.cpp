// Connections that stay open but carry nothing: a bootstrap connection that misses three pings
// in a row is closed (the relay watch dials it again), and a peer that answered the echo on none
// of its connections is disconnected and dialled again at once. Duplicate connections are pruned
// on the 3 s tick.
#include <spdlog/spdlog.h>

#include <limits>

#include "app/program/log_text.hpp"
#include "app/state/network/dead_addresses.hpp"
#include "app/swarm_task/connections/peer_events.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget liveness_log{"[VIDA]", "liveness"};

std::uint64_t whole_ms(p2p::Duration duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

std::string id_list(const std::vector<p2p::ConnectionId>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? ", " : "") + std::to_string(ids[i].value);
  return text + "]";
}

}  // namespace

void handle_ping_event(PeerEventScope scope, const p2p::ping::PingEvent& event) {
  auto& failures = scope.state.ping_failures;
  if (event.result) {
    failures.erase(event.connection);
    return;
  }
  if (!scope.state.relay_server_peers->contains(event.peer)) return;
  auto& count = failures[event.connection];
  const auto before = count;
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  if (before < 2) return;
  if (liveness_log.allow()) {
    spdlog::warn("Closing half-dead bootstrap connection [conn={}] to peer {} after {} consecutive ping failures",
                 event.connection.value, event.peer.to_base58(), count);
  }
  scope.swarm.close_connection(event.connection);
  failures.erase(event.connection);
}

void handle_alive_event(PeerEventScope scope, const core::AliveEvent& event) {
  if (const auto* answered = std::get_if<core::AliveEvent::Answered>(&event.value)) {
    spdlog::debug("[VIDA] la conexión {} con {} contestó en {} ms", answered->connection.value,
                  peer_id_short(answered->peer), whole_ms(answered->rtt));
  } else if (const auto* silent = std::get_if<core::AliveEvent::Silent>(&event.value)) {
    if (liveness_log.allow()) {
      spdlog::info("[VIDA] la conexión {} con {} no contestó en {} ms: {}", silent->connection.value,
                   peer_id_short(silent->peer), whole_ms(silent->rtt),
                   silent->closed ? "cerrada (le queda otra)" : "se deja (no le queda otra que haya contestado)");
    }
  } else {
    const auto& verdict = std::get<core::AliveEvent::EchoCheckFinished>(event.value);
    // A round after a pause tells its peers in its own line; each one's detail is for debugging.
    auto& round = scope.state.echo_round;
    const bool in_round = round.waits_for(verdict.peer);
    const auto level = in_round ? spdlog::level::debug : spdlog::level::info;
    const bool written = in_round || liveness_log.allow();
    if (verdict.any_answered && written) {
      spdlog::log(level, "[RECONNECT] {} contestó el eco: su conexión vive, no se corta",
                  peer_id_short(verdict.peer));
    } else if (written) {
      spdlog::log(level, "[RECONNECT] {} no contestó el eco por ninguna conexión", peer_id_short(verdict.peer));
    }
    if (!verdict.any_answered) zombie_redial(scope.swarm, verdict.peer, level);
    if (auto line = round.heard(verdict.peer, verdict.any_answered)) spdlog::info("{}", *line);
  }
}

void zombie_redial(SwarmPort& swarm, const p2p::PeerId& peer, spdlog::level::level_enum level) {
  if (swarm.is_connected(peer)) {
    swarm.disconnect_peer(peer);
    if (level != spdlog::level::info || liveness_log.allow()) {
      spdlog::log(level, "[RECONNECT] Conexion zombie a {} cerrada; re-dialando", peer_id_short(peer));
    }
  }
  p2p::dial_opts::DialOpts opts;
  opts.peer_id = peer;
  opts.condition = p2p::PeerCondition::Always;
  opts.extend_addresses_through_behaviour = true;
  opts.role_override = p2p::Endpoint::Dialer;
  (void)swarm.dial(std::move(opts));
  swarm.push_identity(peer);
}

void prune_duplicate_connections(PeerEventScope scope) {
  const auto local = scope.swarm.local_peer_id();
  std::vector<std::pair<p2p::PeerId, PruneChoice>> choices;
  for (const auto& [peer, table] : scope.state.peer_links) {
    const bool paired = scope.state.relay_server_peers->contains(peer) && scope.state.nerve_peers->contains(peer);
    const std::size_t keep = paired ? 2 : 1;
    if (table.size() <= keep || !scope.swarm.is_connected(peer)) continue;
    auto choice = choose_connections_to_close(table, scope.now, keep, paired, prune_grace_period(local, peer, paired));
    if (choice) choices.emplace_back(peer, std::move(*choice));
  }
  for (const auto& [peer, choice] : choices) {
    std::size_t closed = 0;
    // A duplicate still carrying streams waits for them to end (bounded): closing it would lose
    // the requests on it. A later pass closes it once it is idle.
    auto& table = scope.state.peer_links[peer];
    for (const auto& id : choice.close) {
      if (!prune_closes_now(table[id], scope.swarm.connection_has_streams(id), scope.now)) continue;
      closed += scope.swarm.close_connection(id) ? 1 : 0;
    }
    if (closed > 0) {
      if (liveness_log.allow()) {
        spdlog::info("[DEDUP] Closed {} duplicate connection(s) to {}, keeping {}", closed, peer_id_short(peer),
                     id_list(choice.keep));
      }
    }
  }
}

void handle_kad_routing_updated(PeerEventScope scope, const p2p::kad::kad_event::RoutingUpdated& event) {
  std::size_t removed = 0;
  for (const auto& address : event.addresses.iter()) {
    if (!dead_addresses().is_dead(address, event.peer, scope.now)) continue;
    scope.swarm.kad_remove_address(event.peer, address);
    ++removed;
  }
  if (removed > 0) {
    if (liveness_log.allow()) {
      spdlog::info("[GHOST] {} re-aprendido por Kademlia — {} ruta(s) enfriada(s) podada(s) sin dial",
                   peer_id_short(event.peer), removed);
    }
  }
}

}  // namespace corvetail::app::swarm_task
