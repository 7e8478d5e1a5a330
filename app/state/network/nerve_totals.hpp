#pragma once
// The network-wide totals of the reports Nerve nodes send about themselves. Only reports at most
// 15 minutes old count. Every Nerve node holds a copy of the data it reports on, so the three
// replicas are divided out of the sums (each sum once, remainder dropped); groups and clients
// are counted as distinct ids instead.
//
//   NerveTotals totals = aggregate_nerve_reports(reports, timers->now());
#include <cstdint>
#include <span>

#include "app/records/network_records.hpp"
#include "core/records/network_stats.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// How old a report may be and still count.
inline constexpr p2p::Duration kNerveReportFreshFor = std::chrono::seconds(900);

/// One Nerve node's last report and when it came.
struct NerveReport {
  core::NetworkStats stats;
  p2p::Instant received;
};

struct NerveTotals {
  std::uint64_t total_groups = 0;
  std::uint64_t total_clients = 0;
  std::uint64_t total_messages = 0;
  std::uint64_t total_media = 0;
  std::uint64_t total_storage_mb = 0;
  std::uint64_t fresh_reports = 0;
  /// The newest `timestamp` of the fresh reports; 0 without any.
  std::int64_t newest_timestamp = 0;
};

NerveTotals aggregate_nerve_reports(std::span<const NerveReport> reports, p2p::Instant now);

/// `get_network_stats`' answer.
NetworkTotals network_totals(const NerveTotals& totals);
NetworkTotals network_totals(std::span<const NerveReport> reports, p2p::Instant now);

}  // namespace corvetail::app
