// Statistics snapshots of Nerve nodes: the merge over the live ones, the bound on senders and
// the handling of a gossiped snapshot.
#include <gtest/gtest.h>

#include "app/swarm_task/network_stats_registry.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
const p2p::Instant kStart = p2p::Instant{} + 1000h;

/// The record's bytes with its nerve id (field 4), one group (field 5) and schema version (field 8).
Bytes stats_record(const std::string& nerve_id, const std::string& group, std::uint8_t schema_version) {
  // Each tag byte is the field number times eight plus the wire type: 0x22 is 4 × 8 + 2 and 0x2A
  // is 5 × 8 + 2, both length-delimited, while 0x40 is 8 × 8 + 0, a varint. Lengths and the
  // version take one byte each, so values have to stay below 128.
  Bytes bytes;
  auto text = [&](std::uint8_t tag, const std::string& value) {
    bytes.push_back(tag);
    bytes.push_back(static_cast<std::uint8_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
  };
  // An empty id leaves field 4 out altogether, as protobuf does with a default value.
  if (!nerve_id.empty()) text(0x22, nerve_id);
  text(0x2A, group);
  bytes.push_back(0x40);
  bytes.push_back(schema_version);
  return bytes;
}

NetworkStatsRegistry::Snapshot snapshot(std::set<std::string> groups, std::uint64_t storage, p2p::Instant at) {
  return {std::move(groups), {"c1"}, storage, 30, 9, 0, at};
}

TEST(NetworkStatsRegistry, MergesLiveSnapshotsAndCountsSharedGroupsOnce) {
  NetworkStatsRegistry registry;
  registry.insert("nerve-a", snapshot({"g1", "g2"}, 3 * 1024 * 1024, kStart));
  auto merged = registry.insert("nerve-b", snapshot({"g2", "g3"}, 3 * 1024 * 1024, kStart + 1s));
  // The union of the groups is g1, g2 and g3, and both nodes name the same client c1. The sums are
  // divided by three: 6 MiB becomes 2, 30 + 30 messages become 20, and 9 + 9 becomes 6.
  EXPECT_EQ(merged, (MergedNetworkStats{3, 1, 2, 2, 20, 6}));
  // At this instant nerve-b is exactly 900 s old and still counts.
  EXPECT_EQ(registry.merged(kStart + 901s).nerves, 1u) << "a snapshot 901 s old no longer counts";
  registry.insert("nerve-a", snapshot({"g9"}, 0, kStart + 901s));
  // nerve-a's new groups replace its old ones: g9 joins nerve-b's g2 and g3.
  EXPECT_EQ(registry.merged(kStart + 901s).groups, 3u) << "a fresh snapshot counts again at once";
}

TEST(NetworkStatsRegistry, SumsSaturateAndSendersAreBounded) {
  NetworkStatsRegistry registry;
  const auto big = std::numeric_limits<std::uint64_t>::max();
  registry.insert("a", {{}, {}, big, big, 0, 0, kStart});
  auto merged = registry.insert("b", {{}, {}, big, big, 0, 0, kStart});
  // The sum stops at the maximum before it is divided; a wrapped sum, or dividing each part first,
  // would give another number.
  EXPECT_EQ(merged.messages, big / 3);
  // With "a" and "b" already in, this offers twelve senders more than the bound.
  for (std::size_t i = 0; i < kNetworkStatsSenders + 10; ++i) {
    registry.insert("n" + std::to_string(i), snapshot({}, 0, kStart + std::chrono::seconds(i + 1)));
  }
  EXPECT_EQ(registry.size(), kNetworkStatsSenders);
}

TEST(NetworkStatsRegistry, GossipedSnapshotIsLoggedAndAnnounced) {
  p2p::testing::LogCapture log;
  testing::RecordingEvents events;
  NetworkStatsRegistry registry;
  handle_network_stats(registry, stats_record("short", "g1", 2), kStart, events);
  handle_network_stats(registry, stats_record("another-nerve-id", "g1", 1), kStart, events);
  // The second payload is still "1" although two nodes are live by then, because both name the
  // same group.
  EXPECT_EQ(events.payloads("network-stats"), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(log.lines_with("Snapshot from short → merged=1 groups, 0 clients across 1 live nerves (legacy=false)").size(), 1u);
  EXPECT_EQ(log.lines_with("Snapshot from another- → merged=1 groups, 0 clients across 2 live nerves (legacy=true)").size(), 1u);
  handle_network_stats(registry, stats_record("", "g1", 2), kStart, events);
  // Every byte has its continuation bit set, so the first varint never ends and decoding fails.
  const Bytes garbage = {0xff, 0xff, 0xff};
  handle_network_stats(registry, garbage, kStart, events);
  EXPECT_EQ(events.payloads("network-stats").size(), 2u);
  EXPECT_EQ(log.lines_with("Discarding NetworkStats with empty nerve_id").size(), 1u);
  EXPECT_EQ(log.lines_with("Failed to decode NetworkStats").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
