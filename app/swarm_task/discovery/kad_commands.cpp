/*
 * Turns queued commands into Kademlia calls on the swarm. Records, addresses and provider
 * announcements are finished with the call, whereas provider searches only start here: each is
 * filed in the peer state under its query id, together with the reply or listener that its results
 * are meant for. Group searches have their own entry point because they also need the list of
 * subscribed peers.
 */
#include "app/swarm_task/discovery/kad_commands.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "core/node/kad_records.hpp"

namespace corvetail::app::swarm_task {
namespace {

// The lines name the first 16 bytes of the id; the key holds all of it.
void provide_media(const std::string& cid, SwarmPort& swarm) {
  const auto shown = truncate_utf8(cid, 16);
  if (auto started = swarm.kad_start_providing(core::media_record_key(cid)); started) {
    spdlog::info("[DHT] StartProviding for CID {}", shown);
  } else {
    spdlog::warn("[DHT] StartProviding failed for {}: {}", shown, started.error());
  }
}

void provide_group(const std::string& group_id, SwarmPort& swarm) {
  const auto shown = truncate_utf8(group_id, 16);
  if (auto started = swarm.kad_start_providing(core::group_member_record_key(group_id)); started) {
    spdlog::info("[DHT] StartProviding group membership for {}", shown);
  } else {
    spdlog::warn("[DHT] StartProviding group membership failed for {}: {}", shown, started.error());
  }
}

// The reply moves into the lookup table, so the asker waits until the entry is answered or
// dropped. The found set starts empty, and the defaults suit media searches, which have no peers
// known beforehand.
void find_providers(Bytes key, std::string id, p2p::OneshotSender<std::set<p2p::PeerId>> reply, SwarmPort& swarm,
                    PeerState& state, std::set<p2p::PeerId> present = {}, bool connected_providers_only = false) {
  const auto query = swarm.kad_get_providers(std::move(key));
  state.provider_lookups.insert_or_assign(query, ProviderLookup{std::move(id), {}, std::move(reply), std::move(present),
                                                                connected_providers_only});
}

void find_download_providers(command::FindDownloadProviders& find, SwarmPort& swarm, PeerState& state,
                             p2p::Instant now) {
  // The key is built before the next statement moves the cid into the lookup. The start time is
  // stored with it.
  const auto query = swarm.kad_get_providers(core::media_record_key(find.cid));
  state.download_provider_lookups.insert_or_assign(
      query, DownloadProviderLookup{std::move(find.cid), find.search, {}, now, std::move(find.listener)});
}

}  // namespace

// Returns false for a command of another kind and leaves it untouched, so the caller can offer it
// elsewhere. After true the command is spent, since its fields may have been moved out.
bool handle_kad_command(SwarmCommand& command, SwarmPort& swarm, PeerState& state, p2p::Instant now) {
  auto& value = command.value;
  if (auto* put = std::get_if<command::PutRecord>(&value)) {
    swarm.kad_put_record(std::move(put->key), std::move(put->value));
  } else if (auto* add = std::get_if<command::AddPeerAddress>(&value)) {
    swarm.kad_add_address(add->peer, add->address);
  } else if (std::holds_alternative<command::KadBootstrap>(value)) {
    (void)swarm.kad_bootstrap();  // with no peer known there is nothing to refresh
  } else if (auto* media = std::get_if<command::StartProviding>(&value)) {
    provide_media(media->cid, swarm);
  } else if (auto* group = std::get_if<command::StartProvidingGroup>(&value)) {
    provide_group(group->group_id, swarm);
  } else if (auto* find = std::get_if<command::FindMediaProviders>(&value)) {
    // Built in a statement of its own: the order in which call arguments are evaluated is not
    // fixed, so inside the call the key could be made from a cid already moved away.
    auto key = core::media_record_key(find->cid);
    find_providers(std::move(key), std::move(find->cid), std::move(find->reply), swarm, state);
  } else if (auto* download = std::get_if<command::FindDownloadProviders>(&value)) {
    find_download_providers(*download, swarm, state, now);
  } else {
    return false;
  }
  return true;
}

// Subscribed peers count as present members from the start, except relay servers and nerve nodes,
// which may be subscribed without being members. With A, B and relay R subscribed, the search
// starts with A and B. The final true marks the lookup as limited to connected providers.
void find_group_members(command::FindGroupMembers& find, const std::vector<p2p::PeerId>& subscribed, SwarmPort& swarm,
                        PeerState& state) {
  std::set<p2p::PeerId> present;
  for (const auto& peer : subscribed) {
    if (!state.relay_server_peers->contains(peer) && !state.nerve_peers->contains(peer)) present.insert(peer);
  }
  auto key = core::group_member_record_key(find.group_id);
  find_providers(std::move(key), std::move(find.group_id), std::move(find.reply), swarm, state, std::move(present), true);
}

}  // namespace corvetail::app::swarm_task
