/*
 * Picks the handler by the alternative a queued command holds and carries it out with calls on the
 * swarm port; the returned bool tells the caller whether the command belonged here. Dials and the
 * peer list are answered before the handler returns. A provider lookup instead parks its reply in
 * the peer state under its query id, so that later events can find it. Storing a record, adding an
 * address and announcing a group answer nobody.
 */
#include "app/swarm_task/connection_commands.hpp"

#include <spdlog/spdlog.h>

#include "app/swarm_task/dead_addresses.hpp"
#include "app/swarm_task/log_text.hpp"
#include "core/node/kad_records.hpp"

namespace corvetail::app::swarm_task {
namespace {

std::optional<p2p::PeerId> first_p2p_peer(const p2p::Multiaddr& address) {
  for (const auto& component : address) {
    if (const auto* p2p = std::get_if<p2p::proto::P2p>(&component)) return p2p->peer;
  }
  return std::nullopt;
}

// The reply is optional: a dial sent without one is still carried out, and its outcome is dropped
// here.
void answer(command::Dial& dial, Result<void> outcome) {
  if (dial.reply) dial.reply->send(std::move(outcome));
}

void dial_address(command::Dial& dial, SwarmPort& swarm, p2p::Instant now) {
  const auto peer = first_p2p_peer(dial.address);
  p2p::dial_opts::DialOpts opts = p2p::dial_opts::DialOpts::address(dial.address);
  // Only an address that names a peer can be checked against the cooled routes and tied to an
  // identity; without one the dial goes out with the options as built from the address alone.
  if (peer) {
    if (dead_addresses().is_dead(dial.address, *peer, now)) {
      spdlog::debug("[GHOST] dial a {} por {} bloqueado (ruta enfriada)", peer_id_short(*peer), dial.address.to_string());
      answer(dial, tl::unexpected(Error{kCooledRouteText}));
      return;
    }
    opts.peer_id = *peer;
    opts.addresses = {dial.address};
    // Keeps the attempt to this one address: the behaviours may not add others they know for the
    // peer.
    opts.extend_addresses_through_behaviour = false;
    opts.condition = p2p::PeerCondition::DisconnectedAndNotDialing;
  }
  auto dialed = swarm.dial(std::move(opts));
  // A peer that is already connected or being dialled makes the condition false, which the caller
  // reads as success. Success therefore means that nothing stood in the way of the dial, not that
  // a connection is open.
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

void start_providing_group(const std::string& group_id, SwarmPort& swarm) {
  const auto shown = truncate_utf8(group_id, 16);
  if (auto started = swarm.kad_start_providing(core::group_member_record_key(group_id)); started) {
    spdlog::info("[DHT] StartProviding group membership for {}", shown);
  } else {
    spdlog::warn("[DHT] StartProviding group membership failed for {}: {}", shown, started.error());
  }
}

void find_group_members(command::FindGroupMembers& find, SwarmPort& swarm, PeerState& state) {
  // The query id is known only once the lookup has started, so the entry is filed afterwards. It
  // begins with no providers found and takes over the caller's reply.
  const auto id = swarm.kad_get_providers(core::group_member_record_key(find.group_id));
  state.provider_lookups.insert_or_assign(id, ProviderLookup{find.group_id, {}, std::move(find.reply)});
}

}  // namespace

bool handle_connection_command(SwarmCommand& command, SwarmPort& swarm, PeerState& state, p2p::Instant now) {
  if (auto* dial = std::get_if<command::Dial>(&command.value)) {
    dial_address(*dial, swarm, now);
  } else if (auto* add = std::get_if<command::AddPeerAddress>(&command.value)) {
    swarm.kad_add_address(add->peer, add->address);
  } else if (auto* asked = std::get_if<command::GetMediaSourcePeers>(&command.value)) {
    answer_media_source_peers(*asked, swarm, state);
  } else if (auto* put = std::get_if<command::PutRecord>(&command.value)) {
    swarm.kad_put_record(std::move(put->key), std::move(put->value));
  } else if (auto* provide = std::get_if<command::StartProvidingGroup>(&command.value)) {
    start_providing_group(provide->group_id, swarm);
  } else if (auto* find = std::get_if<command::FindGroupMembers>(&command.value)) {
    find_group_members(*find, swarm, state);
  } else {
    return false;
  }
  return true;
}

}  // namespace corvetail::app::swarm_task
