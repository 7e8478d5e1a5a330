// After a failed dial, a desktop peer is tried through a relay circuit: through a relay the node
// knows, not marked full and not tried for that peer in the last 15 s, and at most three relays
// per peer at a time. Relays that refuse circuits for lack of resources rest a minute; a peer
// that no relay can carry is left alone for five.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "app/swarm_task/connections/peer_events.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget circuit_log{"[NET]", "relay circuit"};

constexpr auto kCircuitDeny = std::chrono::seconds(300);
// Spacing between circuit dials to one target, whichever relay carried them. It is waived when a
// circuit has just failed and another relay is free to try.
constexpr auto kCircuitDialSpacing = std::chrono::seconds(15);
constexpr std::size_t kAttemptsPerTarget = 3;

bool relay_full(const core::RelayFailure& failure) {
  return failure.kind == core::RelayFailureKind::ResourceLimitExceeded;
}

// Looks only at transport errors, since these list the addresses that were tried. The text search
// also catches circuit addresses from which no relay can be read.
bool has_circuit_failure(const p2p::DialError& error) {
  const auto* transport = error.get<p2p::DialError::Transport>();
  return transport && std::any_of(transport->errors.begin(), transport->errors.end(), [](const auto& failure) {
           return core::relay_of_circuit_address(failure.first).has_value() ||
                  failure.first.to_string().find("/p2p-circuit") != std::string::npos;
         });
}

// The saved relay goes first if its base address is known, then the relays with a listener. The
// saved peer is skipped in the second step, so no relay is listed twice.
std::vector<p2p::PeerId> candidate_relays(const PeerState& state) {
  std::vector<p2p::PeerId> candidates;
  const auto& saved = state.relay_server_info;
  if (saved && saved->base) candidates.push_back(saved->peer);
  for (const auto& [relay, listener] : state.relay_listeners) {  // a map: sorted by peer id
    if (!saved || relay != saved->peer) candidates.push_back(relay);
  }
  return candidates;
}

// Picks the first candidate that passes every check, or none. The limit per target comes first:
// with three recent attempts on record the answer is none, even if a fourth relay is free. The
// target itself is skipped, as a peer cannot be its own relay.
std::optional<p2p::PeerId> choose_relay(PeerEventScope scope, const p2p::PeerId& target) {
  auto& tracker = scope.state.relay_circuit_tracker;
  if (tracker.recent_attempt_count(target, scope.now) >= kAttemptsPerTarget) return std::nullopt;
  for (const auto& relay : candidate_relays(scope.state)) {
    if (relay == target || tracker.relay_marked_full(relay, scope.now)) continue;
    if (tracker.recently_attempted(target, relay, scope.now)) continue;
    return relay;
  }
  return std::nullopt;
}

// The listener's base wins over the saved one when both exist for this relay.
std::optional<std::string> relay_base(const PeerState& state, const p2p::PeerId& relay) {
  if (auto found = state.relay_listeners.find(relay); found != state.relay_listeners.end()) {
    return found->second.base.to_string();
  }
  if (state.relay_server_info && state.relay_server_info->peer == relay) return state.relay_server_info->base;
  return std::nullopt;
}

void deny_circuits(PeerEventScope scope, const p2p::PeerId& target) {
  auto& deny = scope.state.circuit_deny_until;
  // The old deadline is read before it is overwritten, to tell a new denial from an extended one.
  // A denial at second 0 runs to 300; another failure at second 100 moves it to 400 without a
  // second log line.
  const auto until = deny.get(target);
  deny.set(target, scope.now + kCircuitDeny);
  if (!until || *until <= scope.now) {
    if (circuit_log.allow()) {
      spdlog::info("[CIRCUIT-DENY] {} sin ruta de circuito (ningún relay le lleva) — backoff 5min",
                   peer_id_short(target));
    }
  }
}

// A circuit is tried only for a known desktop peer that is no relay server, is not held dead, has
// no denial running and is not connected already. A denial ends exactly at its deadline, since the
// comparison is strict.
bool may_try_circuit(PeerEventScope scope, const p2p::PeerId& target) {
  auto& state = scope.state;
  bool dead = false;
  {
    std::lock_guard lock(state.peer_health->mutex);
    dead = state.peer_health->is_dead(target, scope.now);
  }
  const auto denied = state.circuit_deny_until.get(target);
  return !state.relay_server_peers->contains(target) && state.desktop_peers->contains(target) && !dead &&
         !(denied && *denied > scope.now) && !scope.swarm.is_connected(target);
}

void dial_through(PeerEventScope scope, const p2p::PeerId& target, const p2p::PeerId& relay, const std::string& base) {
  const auto text = base + "/p2p/" + relay.to_base58() + "/p2p-circuit/p2p/" + target.to_base58();
  if (circuit_log.allow()) {
    spdlog::info("Direct dial failed for {}, trying relay circuit: {}", target.to_base58(), text);
  }
  // Both records are made before the address is parsed or dialled, so an attempt that fails at
  // once still counts and the next failure moves on to another relay.
  scope.state.relay_dial_attempts.set(target, scope.now);
  scope.state.relay_circuit_tracker.note_attempt(target, relay, scope.now);
  auto address = p2p::Multiaddr::parse(text);
  if (!address) return;
  const auto name = endpoint_line("RELAY", peer_id_short(target));
  // Success here means only that the dial has started, so the status is set to "pending" and not
  // to a finished state.
  if (auto dialed = scope.swarm.dial(p2p::dial_opts::DialOpts::address(*address)); !dialed) {
    if (circuit_log.allow()) {
      spdlog::warn("Relay circuit dial failed for {}: {}", target.to_base58(), dialed.error().display());
    }
    set_connection_status(*scope.state.connection_status, name, "fail", dialed.error().display());
  } else {
    if (circuit_log.allow()) spdlog::info("Relay circuit dial initiated for {}", target.to_base58());
    set_connection_status(*scope.state.connection_status, name, "pending", "Conectando via relay...");
  }
}

}  // namespace

// Runs in a fixed order: record which relays failed, choose the next one, decide on a denial, then
// check whether a dial is allowed. Choosing before recording could pick the relay that has just
// failed.
void try_relay_circuit(PeerEventScope scope, const std::optional<p2p::PeerId>& target, const p2p::DialError& error,
                       const std::string& lowered_text) {
  if (!target) return;
  auto& tracker = scope.state.relay_circuit_tracker;
  const auto failed = core::relay_failures_of(error);
  for (const auto& circuit : failed) {
    tracker.note_attempt(*target, circuit.relay, scope.now);
    // A relay already marked full is not marked again, so several targets failing through it
    // neither renew its rest nor repeat the line.
    if (!relay_full(circuit) || tracker.relay_marked_full(circuit.relay, scope.now)) continue;
    if (circuit_log.allow()) {
      spdlog::info("[CIRCUIT-RELAY] relay {} lleno (sin recursos para circuitos): 1 min sin pedirle, se prueba otro",
                   peer_id_short(circuit.relay));
    }
    tracker.mark_relay_full(circuit.relay, scope.now);
  }
  const auto chosen = choose_relay(scope, *target);
  // all_of is true for an empty list, so without the first test a failure that involved no relay
  // would count as "all full".
  const bool all_full = !failed.empty() && std::all_of(failed.begin(), failed.end(), relay_full);
  // A relay counts as offered only after a circuit failure. A failed direct dial leaves this false
  // even when a relay was chosen, and so stays under the 15 s spacing.
  const bool relay_offered = !failed.empty() && chosen.has_value();
  const bool circuit_related = has_circuit_failure(error) || lowered_text.find("reservation") != std::string::npos ||
                               lowered_text.find("circuit") != std::string::npos;
  // Full relays recover within a minute, so they alone do not bring the five-minute denial, and
  // neither does a failure after which another relay remains. If relay A fails for another reason
  // and B is untried, B is dialled; with no B, the target is denied.
  if (circuit_related && !all_full && !relay_offered && !scope.state.relay_server_peers->contains(*target)) {
    deny_circuits(scope, *target);
  }
  // Must follow the denial above, which this check reads: a target denied just now is stopped
  // here.
  if (!may_try_circuit(scope, *target)) return;
  // If a circuit through A fails 4 s after its dial, B may follow at once; a direct dial failing
  // after the same 4 s is skipped.
  if (auto last = scope.state.relay_dial_attempts.get(*target);
      last && scope.now - *last < kCircuitDialSpacing && !relay_offered) {
    spdlog::debug("Already tried relay dial for {}, skipping", target->to_base58());
    return;
  }
  const auto base = chosen ? relay_base(scope.state, *chosen) : std::nullopt;
  if (!chosen || !base) {
    spdlog::debug("Sin relay que probar para {} (ninguno conocido, o llenos o ya probados)", peer_id_short(*target));
    return;
  }
  dial_through(scope, *target, *chosen, *base);
}

}  // namespace corvetail::app::swarm_task
