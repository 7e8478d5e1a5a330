// Statistics snapshots of Nerve nodes: the merge over the live ones, the bound on senders and
// the handling of a gossiped snapshot.
#include <gtest/gtest.h>

#include "app/state/network/network_stats_registry.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
const p2p::Instant kStart = p2p::Instant{} + 1000h;

/// The record's bytes with its nerve id (field 4), one group (field 5) and schema version (field 8).
Bytes stats_record(const std::string& nerve_id, const std::string& group, std::uint8_t schema_version) {
  Bytes bytes;
  auto text = [&](std::uint8_t tag, const std::string& value) {
    bytes.push_back(tag);
    bytes.push_back(static_cast<std::uint8_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
  };
  if (!nerve_id.empty()) text(0x22, nerve_id);
  text(0x2A, group);
  bytes.push_back(0x40);
  bytes.push_back(schema_version);
  return bytes;
}

NerveReport report(const std::string& id, std::vector<std::string> groups, p2p::Instant at) {
  core::NetworkStats stats;
  stats.nerve_id = id;
  stats.group_ids = std::move(groups);
  return {stats, at};
}

TEST(NetworkStatsRegistry, MergesLiveReportsOfEachSender) {
  NetworkStatsRegistry registry;
  registry.insert(report("nerve-a", {"g1", "g2"}, kStart));
  EXPECT_EQ(registry.insert(report("nerve-b", {"g2", "g3"}, kStart + 1s)).total_groups, 3u);
  EXPECT_EQ(registry.insert(report("nerve-b", {"g3"}, kStart + 2s)).total_groups, 3u) << "a sender's report replaces its last";
  EXPECT_EQ(registry.merged(kStart + 901s).fresh_reports, 1u) << "a report 901 s old no longer counts";
  registry.insert(report("nerve-a", {"g9"}, kStart + 901s));
  EXPECT_EQ(registry.merged(kStart + 901s).total_groups, 2u) << "a fresh report counts again at once";
}

TEST(NetworkStatsRegistry, SendersAreBounded) {
  NetworkStatsRegistry registry;
  for (std::size_t i = 0; i < kNetworkStatsSenders + 10; ++i) {
    registry.insert(report("n" + std::to_string(i), {}, kStart + std::chrono::seconds(i)));
  }
  EXPECT_EQ(registry.size(), kNetworkStatsSenders);
  const auto kept = registry.reports();
  EXPECT_TRUE(std::none_of(kept.begin(), kept.end(), [](const auto& r) { return r.stats.nerve_id == "n0"; }))
      << "the sender heard from longest ago gave way";
}

TEST(NetworkStatsRegistry, GossipedSnapshotIsLoggedAndAnnounced) {
  p2p::testing::LogCapture log;
  testing::RecordingEvents events;
  NetworkStatsRegistry registry;
  handle_network_stats(registry, stats_record("short", "g1", 2), kStart, events);
  handle_network_stats(registry, stats_record("another-nerve-id", "g1", 1), kStart, events);
  EXPECT_EQ(events.payloads("network-stats"), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(log.lines_with("Snapshot from short → merged=1 groups, 0 clients across 1 live nerves (legacy=false)").size(), 1u);
  EXPECT_EQ(log.lines_with("Snapshot from another- → merged=1 groups, 0 clients across 2 live nerves (legacy=true)").size(), 1u);
  handle_network_stats(registry, stats_record("", "g1", 2), kStart, events);
  const Bytes garbage = {0xff, 0xff, 0xff};
  handle_network_stats(registry, garbage, kStart, events);
  EXPECT_EQ(events.payloads("network-stats").size(), 2u);
  EXPECT_EQ(log.lines_with("Discarding NetworkStats with empty nerve_id").size(), 1u);
  EXPECT_EQ(log.lines_with("Failed to decode NetworkStats").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
