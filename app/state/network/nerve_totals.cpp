/*
 * Folds the reports into totals in a single pass: stale ones are skipped, ids go into sets so that
 * one named by several reports counts once, and amounts are summed. The division by the replicas
 * waits until the sums are complete. Both `network_totals` overloads narrow that result to groups,
 * messages and newest timestamp.
 */
#include "app/state/network/nerve_totals.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

namespace corvetail::app {
namespace {

constexpr std::uint64_t kReplicas = 3;
constexpr std::uint64_t kBytesPerReportedMb = kReplicas * 1'048'576;

// A negative count in a report is nonsense from the sender; it adds nothing.
void add_saturating(std::uint64_t& sum, std::int64_t value) {
  const auto amount = static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
  // Comparing with the room left below the maximum avoids the unsigned wrap of `sum + amount`; a
  // sum that reaches the maximum stays there.
  sum = amount > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                 : sum + amount;
}

}  // namespace

NerveTotals aggregate_nerve_reports(std::span<const NerveReport> reports, p2p::Instant now) {
  NerveTotals totals;
  std::set<std::string> groups;
  std::set<std::string> clients;
  std::uint64_t messages = 0;
  std::uint64_t media = 0;
  std::uint64_t storage_bytes = 0;
  for (const auto& report : reports) {
    if (now - report.received > kNerveReportFreshFor) continue;
    const auto& stats = report.stats;
    groups.insert(stats.group_ids.begin(), stats.group_ids.end());
    clients.insert(stats.client_peer_ids.begin(), stats.client_peer_ids.end());
    add_saturating(messages, stats.total_messages);
    add_saturating(media, stats.media_count);
    add_saturating(storage_bytes, stats.storage_bytes);
    // The first fresh report sets the value outright, so a negative timestamp is not lost to the
    // initial 0. The counter may therefore rise only afterwards.
    totals.newest_timestamp =
        totals.fresh_reports == 0 ? stats.timestamp : std::max(totals.newest_timestamp, stats.timestamp);
    ++totals.fresh_reports;
  }
  totals.total_groups = groups.size();
  totals.total_clients = clients.size();
  // Three reports of 5 messages give 15 / 3 = 5; dividing each one first would give 1 + 1 + 1 = 3.
  totals.total_messages = messages / kReplicas;
  totals.total_media = media / kReplicas;
  totals.total_storage_mb = storage_bytes / kBytesPerReportedMb;
  return totals;
}

NetworkTotals network_totals(const NerveTotals& totals) {
  return NetworkTotals{totals.total_groups, totals.total_messages, totals.newest_timestamp};
}

NetworkTotals network_totals(std::span<const NerveReport> reports, p2p::Instant now) {
  return network_totals(aggregate_nerve_reports(reports, now));
}

}  // namespace corvetail::app
