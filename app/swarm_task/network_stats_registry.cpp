/*
 * Keeps the latest stats snapshot of each nerve id and merges the live ones into one set of
 * totals. `handle_network_stats` decodes a payload, drops it if it names no nerve, raises negative
 * counts to zero and inserts it; the same call returns the new totals for the log and the
 * interface event. The map is shared state, so the public methods take `mutex_` before they touch
 * it.
 */
#include "app/swarm_task/network_stats_registry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "app/swarm_task/log_text.hpp"
#include "core/records/network_stats.hpp"

namespace corvetail::app::swarm_task {
namespace {

constexpr std::uint64_t kCopies = 3;
constexpr std::uint64_t kStorageUnit = 0x300000;  // three times one MiB

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Cast as it is, -1 would become 2^64 - 1 and pin the merged sum at its maximum.
std::uint64_t non_negative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

}  // namespace

MergedNetworkStats NetworkStatsRegistry::insert(const std::string& nerve_id, Snapshot snapshot) {
  std::lock_guard lock(mutex_);
  const auto now = snapshot.received;
  // Only a new id can push out the oldest entry: a known sender replaces its own.
  if (!snapshots_.contains(nerve_id) && snapshots_.size() >= kNetworkStatsSenders) {
    auto oldest = std::min_element(snapshots_.begin(), snapshots_.end(),
                                   [](const auto& a, const auto& b) { return a.second.received < b.second.received; });
    snapshots_.erase(oldest);
  }
  snapshots_[nerve_id] = std::move(snapshot);
  return merged_locked(now);
}

MergedNetworkStats NetworkStatsRegistry::merged(p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  return merged_locked(now);
}

std::size_t NetworkStatsRegistry::size() const {
  std::lock_guard lock(mutex_);
  return snapshots_.size();
}

// The caller must hold `mutex_`: the sets keep views into the stored strings, so the map must not
// change before they are counted.
MergedNetworkStats NetworkStatsRegistry::merged_locked(p2p::Instant now) const {
  std::set<std::string_view> groups;
  std::set<std::string_view> clients;
  MergedNetworkStats merged;
  std::uint64_t storage = 0;
  std::uint64_t messages = 0;
  std::uint64_t media = 0;
  for (const auto& [id, snapshot] : snapshots_) {
    // Expired snapshots are skipped but stay in the map, so `size()` still counts them.
    if (now - snapshot.received > kNetworkStatsLife) continue;
    ++merged.nerves;
    groups.insert(snapshot.group_ids.begin(), snapshot.group_ids.end());
    clients.insert(snapshot.client_peer_ids.begin(), snapshot.client_peer_ids.end());
    storage = saturating_add(storage, snapshot.storage_bytes);
    messages = saturating_add(messages, snapshot.total_messages);
    media = saturating_add(media, snapshot.media_count);
  }
  merged.groups = groups.size();
  merged.clients = clients.size();
  // Division comes after the sum to lose less to rounding: three nerves with 2 messages each give
  // 6 / 3 = 2, while dividing each share first would give 0.
  merged.storage = storage / kStorageUnit;
  merged.messages = messages / kCopies;
  merged.media = media / kCopies;
  return merged;
}

void handle_network_stats(NetworkStatsRegistry& registry, ByteView payload, p2p::Instant now, InterfaceEvents& events) {
  auto stats = core::decode_network_stats(payload);
  if (!stats) {
    spdlog::error("Failed to decode NetworkStats: {}", stats.error().text());
    return;
  }
  if (stats->nerve_id.empty()) {
    spdlog::warn("[STATS] Discarding NetworkStats with empty nerve_id");
    return;
  }
  NetworkStatsRegistry::Snapshot snapshot{
      {stats->group_ids.begin(), stats->group_ids.end()},
      {stats->client_peer_ids.begin(), stats->client_peer_ids.end()},
      non_negative(stats->storage_bytes),
      non_negative(stats->total_messages),
      non_negative(stats->media_count),
      stats->timestamp,
      now,
  };
  const bool legacy = stats->schema_version != 2;
  const auto merged = registry.insert(stats->nerve_id, std::move(snapshot));
  spdlog::info("[STATS] Snapshot from {} → merged={} groups, {} clients across {} live nerves (legacy={})",
               truncate_utf8(stats->nerve_id, 8), merged.groups, merged.clients, merged.nerves, legacy);
  events.emit("network-stats", std::to_string(merged.groups));
}

}  // namespace corvetail::app::swarm_task
