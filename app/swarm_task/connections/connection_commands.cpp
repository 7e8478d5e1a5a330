#include "app/swarm_task/connections/connection_commands.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "app/state/network/dead_addresses.hpp"
#include "app/swarm_task/connections/peer_events.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

std::optional<p2p::PeerId> first_p2p_peer(const p2p::Multiaddr& address) {
  for (const auto& component : address) {
    if (const auto* p2p = std::get_if<p2p::proto::P2p>(&component)) return p2p->peer;
  }
  return std::nullopt;
}

void answer(command::Dial& dial, Result<void> outcome) {
  if (dial.reply) dial.reply->send(std::move(outcome));
}

void dial_address(command::Dial& dial, SwarmPort& swarm, p2p::Instant now) {
  const auto peer = first_p2p_peer(dial.address);
  p2p::dial_opts::DialOpts opts = p2p::dial_opts::DialOpts::address(dial.address);
  if (peer) {
    if (dead_addresses().is_dead(dial.address, *peer, now)) {
      spdlog::debug("[GHOST] dial a {} por {} bloqueado (ruta enfriada)", peer_id_short(*peer), dial.address.to_string());
      answer(dial, tl::unexpected(Error{kCooledRouteText}));
      return;
    }
    opts.peer_id = *peer;
    opts.addresses = {dial.address};
    opts.extend_addresses_through_behaviour = false;
    opts.condition = p2p::PeerCondition::DisconnectedAndNotDialing;
  }
  auto dialed = swarm.dial(std::move(opts));
  if (dialed || dialed.error().get<p2p::DialError::DialPeerConditionFalse>()) return answer(dial, {});
  if (const auto* denied = dialed.error().get<p2p::DialError::Denied>()) {
    return answer(dial, tl::unexpected(Error{denied->cause.inner.message}));
  }
  answer(dial, tl::unexpected(Error{dialed.error().display()}));
}

void answer_media_source_peers(command::GetMediaSourcePeers& asked, SwarmPort& swarm, const PeerState& state) {
  std::vector<p2p::PeerId> apps;
  for (const auto& peer : swarm.connected_peers()) {
    if (!state.relay_server_peers->contains(peer) && !state.nerve_peers->contains(peer)) apps.push_back(peer);
  }
  asked.reply.send(std::move(apps));
}

void dial_with_addresses(command::DialWithAddresses& dial, SwarmPort& swarm) {
  if (dial.addresses.empty()) return;
  auto outcome = swarm.dial_with_addresses(dial.peer, std::move(dial.addresses),
                                           p2p::PeerCondition::DisconnectedAndNotDialing);
  if (auto* deferred = std::get_if<p2p::DialOutcome::Deferred>(&outcome.value)) {
    spdlog::info("[LAN-BCAST] dial to {} denied ({}): it goes out as soon as there is room", dial.peer.to_base58(),
                 deferred->reason);
  } else if (auto* failed = std::get_if<p2p::DialOutcome::Failed>(&outcome.value)) {
    spdlog::debug("[LAN-BCAST] dial dispatch failed for {}: {}", dial.peer.to_base58(), failed->error.display());
  }
}

void dial_peer_id(const p2p::PeerId& peer, SwarmPort& swarm) {
  p2p::dial_opts::DialOpts opts;
  opts.peer_id = peer;
  opts.extend_addresses_through_behaviour = true;
  opts.condition = p2p::PeerCondition::DisconnectedAndNotDialing;
  if (auto dialed = swarm.dial(std::move(opts)); dialed) {
    spdlog::debug("[RENDEZVOUS] Dial by peer_id initiated: {}", peer_id_short(peer));
  } else {
    spdlog::debug("[RENDEZVOUS] Dial by peer_id {} failed: {}", peer_id_short(peer), dialed.error().display());
  }
}

// Lines about suspect peers are held to a budget: many connections may turn suspect at once.
p2p::LogBudget suspect_log{"[RECONNECT]", "suspect peer"};

// Asks for an echo on every connection of the peer; false when the liveness behaviour knows none
// of them. The suspicion dates from the first probe of a run, so a repeated ask does not push
// the verdict back.
bool ask_echo(const p2p::PeerId& peer, SwarmPort& swarm, PeerState& state, p2p::Instant now) {
  const bool already_pending = swarm.alive_probe_pending(peer);
  if (!swarm.alive_probe_connections(peer)) return false;
  if (!already_pending || !state.suspect_peers.get(peer)) state.suspect_peers.set(peer, now);
  return true;
}

// A peer whose connections the liveness behaviour does not know cannot be asked for an echo:
// it is replaced at once.
void probe_connection(const p2p::PeerId& peer, SwarmPort& swarm, PeerState& state, p2p::Instant now) {
  if (!ask_echo(peer, swarm, state, now)) return zombie_redial(swarm, peer);
  if (suspect_log.allow()) {
    spdlog::info("[RECONNECT] {} sospechoso: se pide un eco a su conexión antes de cortarla", peer_id_short(peer));
  }
}

// After a pause of the whole process (a closed lid, SIGSTOP) the peers have often dropped the
// connections this side still holds, and such a connection would only end at its idle timeout,
// while nobody dials the peer again. Each peer is asked for an echo: one whose echo fails is
// disconnected and dialled again (liveness_handling.cpp), which then catches up what was written
// meanwhile. Nothing here cuts a connection: a peer the echo cannot reach (a relay's link, which
// the liveness behaviour does not hold) is left to its own ping watch. The round's one line comes
// with its last verdict (echo_round.hpp).
void probe_all_connections(SwarmPort& swarm, PeerState& state, p2p::Instant now) {
  const auto peers = swarm.connected_peers();
  std::vector<p2p::PeerId> asked;
  for (const auto& peer : peers) {
    if (ask_echo(peer, swarm, state, now)) asked.push_back(peer);
  }
  spdlog::debug("[RECONNECT] el proceso estuvo parado: se pide un eco a {} de {} par(es) conectado(s)", asked.size(),
                peers.size());
  for (const auto& line : state.echo_round.begin(asked, peers.size())) spdlog::info("{}", line);
}

void disconnect_peer(const p2p::PeerId& peer, SwarmPort& swarm) {
  if (!swarm.is_connected(peer)) return;
  swarm.disconnect_peer(peer);
  spdlog::info("[LETHE-CONN] conexión zombi a {} cerrada (failover ordenado)", peer_id_short(peer));
}

}  // namespace

bool handle_connection_command(SwarmCommand& command, SwarmPort& swarm, PeerState& state, p2p::Instant now) {
  auto& value = command.value;
  if (auto* dial = std::get_if<command::Dial>(&value)) {
    dial_address(*dial, swarm, now);
  } else if (auto* listen = std::get_if<command::ListenOn>(&value)) {
    (void)swarm.listen_on(listen->address);  // the listener's fate arrives as swarm events
  } else if (auto* dial_at = std::get_if<command::DialWithAddresses>(&value)) {
    dial_with_addresses(*dial_at, swarm);
  } else if (auto* by_id = std::get_if<command::DialPeerId>(&value)) {
    dial_peer_id(by_id->peer, swarm);
  } else if (auto* probe = std::get_if<command::ProbeConnection>(&value)) {
    probe_connection(probe->peer, swarm, state, now);
  } else if (std::holds_alternative<command::ProbeAllConnections>(value)) {
    probe_all_connections(swarm, state, now);
  } else if (auto* disconnect = std::get_if<command::DisconnectPeer>(&value)) {
    disconnect_peer(disconnect->peer, swarm);
  } else if (auto* asked = std::get_if<command::GetMediaSourcePeers>(&value)) {
    answer_media_source_peers(*asked, swarm, state);
  } else {
    return false;
  }
  return true;
}

}  // namespace corvetail::app::swarm_task
