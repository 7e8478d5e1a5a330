/*
 * Keeps connections to the known nodes alive by repeated passes over one map of targets. A pass
 * refreshes the targets from the registry, closes connections whose heartbeats went missing, dials
 * the absent targets that are due, then starts probes for the connected ones and forgets hopeless
 * targets. Probes run as tasks of their own and report through the mutex-guarded heartbeat table,
 * so their results are acted on by a later pass. The supervisor's other state has no lock: passes
 * must not overlap, and the endless task awaits each one before it sleeps.
 */
#include "app/roles/lethe_supervisor.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/net_discovery/address_trust.hpp"
#include "app/network_queues/queue_command.hpp"
#include "app/state/network/dead_addresses.hpp"
#include "app/state/network/peer_health.hpp"
#include "core/node/dial_notifier.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app::roles {
namespace {

using namespace std::chrono_literals;

constexpr auto kSupervisorTick = 10s;
constexpr auto kHealthyAnswerWithin = 45s;
constexpr auto kProbeEvery = 14s;
constexpr std::uint32_t kForgottenAfterFails = 11;

std::uint32_t saturating_add_one(std::uint32_t value) { return value == UINT32_MAX ? value : value + 1; }

}  // namespace

// The search starts where the last attempt left off, so a target whose dials fail walks all
// its addresses; one the filter would refuse at once is passed over while another remains.
std::size_t LetheSupervisor::next_allowed_address(const LetheTarget& target) const {
  const auto count = target.addresses.size();
  // The target needs at least one address, or this modulo divides by zero; refresh_targets()
  // erases the empty ones before a pass dials. Rotation may exceed the count: with 3 addresses and
  // rotation 4 the search tries 1, 2, 0.
  const auto start = static_cast<std::size_t>(target.rotation % count);
  for (std::size_t step = 0; step < count; ++step) {
    const auto index = (start + step) % count;
    if (parts_.address_allowed(target.addresses[index])) return index;
  }
  // When the filter refuses every address the starting one is returned all the same, so the caller
  // gets a valid index and the dial itself gives the verdict.
  return start;
}

std::uint64_t lethe_dial_backoff_seconds(std::uint32_t fails) {
  constexpr std::uint64_t kWaits[] = {0, 15, 45, 120, 300, 600};
  // The index is capped at the last entry: 2 fails wait 45 s, while 5 and 50 both wait 600 s.
  return kWaits[std::min<std::uint32_t>(fails, 5)];
}

LetheSupervisor::LetheSupervisor(SupervisorParts parts)
    : parts_(std::move(parts)), generation_(parts_.network_generation()) {}

// A peer that drops out of the registry keeps its target and goes on being dialled. seen_ holds
// the peers that had a dialable address in this pass, which pass() consults before it forgets
// anyone.
void LetheSupervisor::refresh_targets() {
  seen_.clear();
  const auto now = parts_.timers->now();
  for (const auto& entry : parts_.registry_peers()) {
    if (entry.peer_id == parts_.own) continue;
    auto candidates = parts_.dialable(entry);
    std::erase_if(candidates, [&](const p2p::Multiaddr& address) { return parts_.dead_address(address, entry.peer_id); });
    if (candidates.empty()) continue;
    seen_.insert(entry.peer_id);
    // A new target has 0 fails and so no wait: it is due in this same pass. The candidates are
    // copied here because an existing target is left untouched and the next line still needs them;
    // its rotation, fails and last attempt survive the new address list.
    auto [target, created] = targets_.try_emplace(entry.peer_id, LetheTarget{candidates, now});
    if (!created) target->second.addresses = std::move(candidates);
  }
  // Reaches the targets the registry loop did not refresh, whose stored addresses may have died
  // since they were noted.
  for (auto& [peer, target] : targets_) {
    std::erase_if(target.addresses, [&, &peer = peer](const p2p::Multiaddr& address) { return parts_.dead_address(address, peer); });
  }
  std::erase_if(targets_, [](const auto& target) { return target.second.addresses.empty(); });
}

void LetheSupervisor::note_network() {
  const auto generation = parts_.network_generation();
  if (generation == generation_) return;
  generation_ = generation;
  for (auto& [peer, target] : targets_) {
    target.rotation = 0;
    // last_attempt can stay as it is, since 0 fails means a wait of 0 s and the target is due at
    // once.
    target.fails = 0;
  }
  spdlog::info("[LETHE-CONN] red nueva (generación {}): fallos y esperas de los Lethes a cero", generation);
}

// Only picks the connections to close; pass() does the closing, so nothing is awaited while the
// mutex is held.
std::vector<p2p::PeerId> LetheSupervisor::close_zombies(std::set<p2p::PeerId>& connected, p2p::Instant now) {
  std::vector<p2p::PeerId> zombies;
  std::lock_guard lock(parts_.heartbeats->mutex);
  auto& records = parts_.heartbeats->records;
  for (const auto& peer : connected) {
    if (!targets_.contains(peer)) continue;
    // Must come before the misses are judged: a peer with 2 missed probes that answered some query
    // 30 s ago is reset to 0 and kept.
    if (parts_.answered_within(peer, kHealthyAnswerWithin)) records[peer] = {now, 0};
  }
  for (const auto& peer : connected) {
    auto record = records.find(peer);
    if (!targets_.contains(peer) || record == records.end() || record->second.misses <= 1) continue;
    zombies.push_back(peer);
    // Otherwise the misses of the closed connection would condemn the new one.
    record->second.misses = 0;
  }
  return zombies;
}

p2p::Task<void> LetheSupervisor::pass() {
  refresh_targets();
  if (targets_.empty()) co_return;
  note_network();
  auto reading = parts_.connected_peers();
  const auto listed = co_await std::move(reading);
  std::set<p2p::PeerId> connected(listed.begin(), listed.end());
  const auto now = parts_.timers->now();

  for (const auto& peer : close_zombies(connected, now)) {
    spdlog::info("[LETHE-CONN] conexión zombi a {} — cierro y reconecto por otro camino", peer.to_base58());
    auto closing = parts_.disconnect(peer);
    co_await std::move(closing);
    // Out of the connected set and with 0 fails, the peer is due in the dial loop below although
    // its last attempt is set to now. The raised rotation moves the search on to another address
    // if there is one, and without its probe mark the peer can be probed as soon as it is
    // connected again.
    connected.erase(peer);
    probe_started_.erase(peer);
    auto& target = targets_.at(peer);
    ++target.rotation;
    target.fails = 0;
    target.last_attempt = now;
  }

  std::size_t dials = 0;
  for (auto& [peer, target] : targets_) {
    if (connected.contains(peer)) {
      target.fails = 0;
      target.rotation = 0;
      continue;
    }
    // A hold costs no attempt: fails and last_attempt stay unchanged, so the back-off does not
    // grow meanwhile.
    if (parts_.held_off(peer, now)) continue;
    if (now - target.last_attempt < std::chrono::seconds(lethe_dial_backoff_seconds(target.fails))) continue;
    const auto index = next_allowed_address(target);
    auto dialling = parts_.dial(peer, target.addresses[index]);
    const auto answer = co_await std::move(dialling);
    if (answer == DialAnswer::Issued || answer == DialAnswer::Failed) {
      // Counted from the address really dialled, not from the old rotation: if rotation was 0 and
      // address 0 was refused by the filter, address 1 is dialled and 2 is stored. Denied and
      // AlreadyConnected change nothing, so the target stays due.
      target.rotation = index + 1;
      target.last_attempt = now;
      target.fails = saturating_add_one(target.fails);
      ++dials;
    } else {
      spdlog::debug("[LETHE-CONN] marcado a {} no salió: {}", peer.to_base58(),
                    answer == DialAnswer::Denied ? "marcado denegado: sin hueco en la cola de marcados"
                                                 : "ya conectado o marcándose");
    }
  }

  for (const auto& peer : connected) {
    if (!targets_.contains(peer)) continue;
    auto started = probe_started_.find(peer);
    // With passes about 10 s apart, a probe started 10 s ago is still within the 14 s and one
    // started 20 s ago is not, so roughly every second pass probes.
    if (started != probe_started_.end() && now - started->second <= kProbeEvery) continue;
    probe_started_[peer] = now;
    parts_.start_heartbeat(peer);
  }

  // A target goes only when it is unconnected, had no dialable registry entry in this pass and has
  // made at least 12 attempts since its count was last cleared.
  std::erase_if(targets_, [&](const auto& target) {
    return !connected.contains(target.first) && !seen_.contains(target.first) && target.second.fails > kForgottenAfterFails;
  });
  if (dials > 0) {
    spdlog::info("[LETHE-CONN] {} Lethe(s) de respaldo; {} dial(s) de reconexión esta pasada", targets_.size(), dials);
  }
}

p2p::Task<void> lethe_heartbeat_probe(AppState state, std::shared_ptr<HeartbeatTable> table, p2p::PeerId peer) {
  auto asking = state.lethe_has_cids({}, peer);
  const bool ok = (co_await std::move(asking)).has_value();
  const auto now = state.timers->now();
  bool zombie = false;
  std::optional<std::int64_t> since_ok;
  {
    std::lock_guard lock(table->mutex);
    auto& record = table->records[peer];
    if (ok) {
      record = {now, 0};
    } else {
      // Read before the increment: the first miss logs false and leaves 1, the second logs true
      // and leaves 2, the count at which close_zombies() picks the peer.
      zombie = record.misses != 0;
      record.misses = saturating_add_one(record.misses);
      if (record.last_ok) since_ok = std::chrono::duration_cast<std::chrono::seconds>(now - *record.last_ok).count();
    }
  }
  if (!ok) {
    spdlog::info("[LETHE-CONN] latido perdido a {} (zombi={}, último OK hace {}s)", peer.to_base58(), zombie,
                 since_ok ? std::to_string(*since_ok) : std::string("None"));
  }
}

namespace {

p2p::Task<DialAnswer> dial_lethe_node(AppState state, p2p::PeerId peer, p2p::Multiaddr address) {
  auto adding = state.add_peer_address(address, peer);
  co_await std::move(adding);
  auto dialling = state.dial_with_reply(std::move(address));
  // The network task answers success also for a peer already connected or being dialled, and
  // a refusal for want of a free dial slot as a failure text: both count as attempts here.
  co_return (co_await std::move(dialling)) ? DialAnswer::Issued : DialAnswer::Failed;
}

}  // namespace

SupervisorParts lethe_supervisor_parts(asio::io_context& io, const AppState& state, p2p::PeerId own) {
  // The same table goes to the supervisor and to the probe callback; with separate ones the misses
  // would never reach close_zombies().
  auto heartbeats = std::make_shared<HeartbeatTable>();
  return SupervisorParts{
      .own = std::move(own),
      .timers = state.timers,
      .heartbeats = heartbeats,
      .registry_peers =
          [registry = state.discovery.lethe_registry] {
            std::vector<core::LethePeer> peers;
            registry->use([&](swarm_task::LetheRegistry& held) { peers = held.entries(); });
            return peers;
          },
      .dialable =
          [relays = state.discovery.trusted_relay_peers](const core::LethePeer& entry) {
            const auto trusted = relays->snapshot();
            return net_discovery::filter_dialable_addrs(entry.multiaddrs,
                                                        std::set<p2p::PeerId>(trusted.begin(), trusted.end()));
          },
      .dead_address = [](const p2p::Multiaddr& address,
                         const p2p::PeerId& peer) { return swarm_task::is_dead_address(address, peer); },
      .held_off =
          [health = state.discovery.dead_peers](const p2p::PeerId& peer, p2p::Instant now) {
            std::lock_guard lock(health->mutex);
            return health->is_dead(peer, now);
          },
      .address_allowed = core::accept_dial_address,
      .connected_peers = [state] { return state.connected_peers(); },
      .dial =
          [state](p2p::PeerId peer, p2p::Multiaddr address) {
            return p2p::boxed(dial_lethe_node(state, std::move(peer), std::move(address)));
          },
      .disconnect =
          [commands = state.swarm_tx](p2p::PeerId peer) {
            return queue_command(commands, SwarmCommand{command::DisconnectPeer{std::move(peer)}});
          },
      .answered_within =
          [answers = state.replication.lethe_answers, timers = state.timers](const p2p::PeerId& peer,
                                                                            p2p::Duration limit) {
            return answers->answered_within(peer, limit, timers->now());
          },
      .network_generation = [] { return core::dial_notifier()->current_generation(); },
      .start_heartbeat =
          [&io, state, table = heartbeats](const p2p::PeerId& peer) {
            // io is captured by reference and must outlive these parts. The probe is not awaited,
            // so a silent node does not hold up the pass.
            p2p::spawn(io, p2p::boxed(lethe_heartbeat_probe(state, table, peer)));
          },
  };
}

p2p::Task<void> run_lethe_connection_supervisor(SupervisorParts parts) {
  spdlog::info("[LETHE-CONN] Supervisor de conexión al Lethe iniciado (tick={}s)", kSupervisorTick.count());
  // Taken before parts is moved away, as the sleeps below still need it.
  auto timers = parts.timers;
  LetheSupervisor supervisor(std::move(parts));
  auto first = timers->sleep(3s);
  co_await std::move(first);
  for (;;) {
    auto passing = supervisor.pass();
    co_await std::move(passing);
    // The pause starts when the pass has ended, so a slow pass lengthens the period.
    auto pause = timers->sleep(kSupervisorTick);
    co_await std::move(pause);
  }
}

}  // namespace corvetail::app::roles
