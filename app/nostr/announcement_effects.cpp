#include "app/nostr/announcement_effects.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/net_discovery/address_trust.hpp"
#include "app/node_lists/node_files.hpp"
#include "app/state/network/dead_addresses.hpp"
#include "core/media/lethe_shards.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::nostr {

std::string announcement_label(const NodeAnnouncement& announced) {
  return announced.peer_id ? short_id(*announced.peer_id) : std::string("unknown");
}

std::optional<p2p::PeerId> announced_peer(const NodeAnnouncement& announced) {
  if (!announced.peer_id) return std::nullopt;
  auto peer = p2p::PeerId::from_str(*announced.peer_id);
  return peer ? std::optional(*peer) : std::nullopt;
}

std::optional<core::LethePeer> lethe_entry_of(const NodeAnnouncement& announced) {
  if (!announced.is_lethe || !announced.shard_bits) return std::nullopt;
  const auto bits = *announced.shard_bits;
  if (!core::validate_shard_bits(bits)) return std::nullopt;
  if (bits != 0 && announced.shard_prefixes.empty()) return std::nullopt;
  const auto peer = announced_peer(announced);
  if (!peer) return std::nullopt;
  return core::LethePeer{*peer,
                         announced.shard_prefixes,
                         bits,
                         announced.lethe_capacity_gb,
                         announced.lethe_used_gb,
                         drop_dead_addresses(announced.multiaddrs),
                         static_cast<std::uint64_t>(std::max<std::int64_t>(announced.created_at, 0)),
                         core::LetheReachability::Unknown};
}

void register_lethe(swarm_task::LetheRegistry& registry, core::LethePeer entry, std::int64_t unix_now) {
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(unix_now, 0));
  registry.use([&](swarm_task::LetheRegistry& held) {
    const auto peer = entry.peer_id;
    if (held.upsert(std::move(entry), now)) held.note_announced(peer, unix_now);
  });
}

std::vector<std::string> drop_dead_addresses(const std::vector<std::string>& addresses) {
  std::vector<std::string> kept;
  for (const auto& text : addresses) {
    auto address = p2p::Multiaddr::parse(text);
    std::optional<p2p::PeerId> peer;
    if (address) {
      for (const auto& component : *address) {
        if (const auto* p2p = std::get_if<p2p::proto::P2p>(&component)) {
          peer = p2p->peer;
          break;
        }
      }
    }
    if (!peer || !swarm_task::is_dead_address(*address, *peer)) kept.push_back(text);
  }
  return kept;
}

NerveNodeInfo nerve_peer_of(const NodeAnnouncement& announced, const std::string& label, const std::string& url) {
  NerveNodeInfo peer;
  peer.peer_id = announced.peer_id.value_or("");
  peer.peer_id_short = label;
  peer.api_url = url;
  peer.storage_used_mb = announced.storage_used_mb;
  peer.messages_count = announced.messages_count;
  peer.groups_count = announced.groups_count;
  peer.media_count = announced.media_count;
  return peer;
}

std::string nerve_health_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/health";
}

p2p::Task<bool> admit_nerve_url(DiscoveryContext context, std::string label, std::string url) {
  auto checking = context.checks.nerve_alive(url);
  const bool alive = co_await std::move(checking);
  if (!alive) {
    spdlog::warn("[NOSTR] Nerve dead, skipping {} → {}", label, url);
    co_return false;
  }
  spdlog::info("[NOSTR] Nerve alive, adding {} → {}", label, url);
  bool added = false;
  update_node_list(context.data_folder / kNerveNodesFile, [&](std::vector<std::string>& lines) {
    if (std::find(lines.begin(), lines.end(), url) != lines.end()) return false;
    lines.push_back(url);
    added = true;
    return true;
  });
  {
    std::lock_guard lock(context.sets.nerve_urls->mutex);
    context.sets.nerve_urls->urls.insert(url);
  }
  co_return added;
}

AddressUse address_use(const std::string& text, const std::set<p2p::PeerId>& trusted) {
  if (is_private_addr(text)) return AddressUse::Private;
  if (!net_discovery::circuit_relay_trusted(text, trusted)) return AddressUse::UntrustedRelay;
  if (!p2p::Multiaddr::parse(text)) return AddressUse::Unparsable;
  return AddressUse::Usable;
}

std::set<p2p::PeerId> trusted_relays(const DiscoveryContext& context) {
  const auto peers = context.sets.trusted_relay_peers->snapshot();
  return {peers.begin(), peers.end()};
}

void report_discovered(const DiscoveryContext& context, std::optional<std::uint32_t> total) {
  std::lock_guard nostr(context.nostr_status->mutex);
  auto& count = context.nostr_status->record.peers_discovered;
  count = total ? *total : count + 1;
  std::lock_guard network(context.network_status->mutex);
  context.network_status->record.nostr_peers_discovered = count;
  if (context.emit) context.emit("nostr-peers-discovered", std::to_string(count));
}

}  // namespace corvetail::app::nostr
