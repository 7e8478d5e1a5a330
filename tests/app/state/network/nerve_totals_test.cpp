#include "app/state/network/nerve_totals.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvetail::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const p2p::Instant kTotalsNow = p2p::Instant() + std::chrono::hours(10);

NerveReport totals_report(p2p::Duration age, std::int64_t messages, std::vector<std::string> groups = {},
                   std::int64_t timestamp = 0) {
  core::NetworkStats stats;
  stats.total_messages = messages;
  stats.group_ids = std::move(groups);
  stats.timestamp = timestamp;
  return NerveReport{stats, kTotalsNow - age};
}

TEST(NerveTotals, NoFreshReportGivesZeros) {
  const std::vector reports{totals_report(seconds(900) + milliseconds(1), 30)};
  const auto totals = network_totals(reports, kTotalsNow);
  EXPECT_EQ(totals.total_groups, 0u);
  EXPECT_EQ(totals.total_messages, 0u);
  EXPECT_EQ(totals.timestamp, 0);
}

TEST(NerveTotals, FreshReportsAreSummedThenDividedOnceAndGroupsCountedOnce) {
  const std::vector reports{totals_report(seconds(900), 10, {"g1", "g2"}, -5), totals_report(seconds(1), 11, {"g2"}, -9),
                            totals_report(seconds(901), 1000, {"g3"}, 99)};
  const auto totals = network_totals(reports, kTotalsNow);
  EXPECT_EQ(totals.total_messages, 7u);  // 21 / 3
  EXPECT_EQ(totals.total_groups, 2u);
  EXPECT_EQ(totals.timestamp, -5);  // the newest of the fresh ones, even when negative
}

TEST(NerveTotals, SumsSaturateAndStorageIsInThirdMebibytes) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  auto big = totals_report(seconds(0), kMax);
  big.stats.storage_bytes = 3 * 1'048'576 * 2 + 5;
  big.stats.media_count = kMax;
  big.stats.client_peer_ids = {"a", "b"};
  auto second = big;
  second.stats.client_peer_ids = {"b"};
  const std::vector reports{big, second, big};
  const auto totals = aggregate_nerve_reports(reports, kTotalsNow);
  EXPECT_EQ(totals.total_messages, std::numeric_limits<std::uint64_t>::max() / 3);
  EXPECT_EQ(totals.total_media, std::numeric_limits<std::uint64_t>::max() / 3);
  EXPECT_EQ(totals.total_storage_mb, 6u);
  EXPECT_EQ(totals.total_clients, 2u);
  EXPECT_EQ(totals.fresh_reports, 3u);
}

}  // namespace
}  // namespace corvetail::app
