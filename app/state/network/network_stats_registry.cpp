/*
 * Takes a gossiped payload through decoding, the name check and storage to a log line and an
 * interface event. The registry keeps one report per `nerve_id` under its mutex and rebuilds the
 * merged totals from all of them on each call, so no running sum has to be corrected when a report
 * is replaced or grows stale.
 */
#include "app/state/network/network_stats_registry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget stats_log{"[STATS]", "network stats"};

}  // namespace

NerveTotals NetworkStatsRegistry::insert(NerveReport report) {
  std::lock_guard lock(mutex_);
  // Read before the report is moved into the map. As the clock of the merge it gives the new
  // report age 0, so that one always counts.
  const auto now = report.received;
  const auto& id = report.stats.nerve_id;
  // Only an unknown sender can push another out; a known one overwrites its own entry, even in a
  // full registry.
  if (!reports_.contains(id) && reports_.size() >= kNetworkStatsSenders) {
    reports_.erase(std::min_element(reports_.begin(), reports_.end(), [](const auto& a, const auto& b) {
      return a.second.received < b.second.received;
    }));
  }
  reports_.insert_or_assign(id, std::move(report));
  return merged_locked(now);
}

NerveTotals NetworkStatsRegistry::merged(p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  return merged_locked(now);
}

std::vector<NerveReport> NetworkStatsRegistry::reports() const {
  std::lock_guard lock(mutex_);
  std::vector<NerveReport> all;
  for (const auto& [id, report] : reports_) all.push_back(report);
  return all;
}

std::size_t NetworkStatsRegistry::size() const {
  std::lock_guard lock(mutex_);
  return reports_.size();
}

// The caller must hold `mutex_`. It is not recursive, so `insert` calls this instead of `merged`,
// which would lock it a second time.
NerveTotals NetworkStatsRegistry::merged_locked(p2p::Instant now) const {
  std::vector<NerveReport> all;
  for (const auto& [id, report] : reports_) all.push_back(report);
  return aggregate_nerve_reports(all, now);
}

void handle_network_stats(NetworkStatsRegistry& registry, ByteView payload, p2p::Instant now, InterfaceEvents& events) {
  auto stats = core::decode_network_stats(payload);
  if (!stats) {
    if (stats_log.allow()) spdlog::error("Failed to decode NetworkStats: {}", stats.error().text());
    return;
  }
  if (stats->nerve_id.empty()) {
    if (stats_log.allow()) spdlog::warn("[STATS] Discarding NetworkStats with empty nerve_id");
    return;
  }
  const bool legacy = stats->schema_version != 2;
  // Copied, since the next statement moves the report away and the log line still needs the name.
  const std::string nerve_id = stats->nerve_id;
  const auto merged = registry.insert({std::move(*stats), now});
  if (stats_log.allow()) {
    spdlog::info("[STATS] Snapshot from {} → merged={} groups, {} clients across {} live nerves (legacy={})",
                 truncate_utf8(nerve_id, 8), merged.total_groups, merged.total_clients, merged.fresh_reports, legacy);
  }
  // Goes out for each accepted report, even when the log budget suppresses the line above.
  events.emit("network-stats", std::to_string(merged.total_groups));
}

}  // namespace corvetail::app::swarm_task
