// The Nerve network view built from copies of its sources: which candidates stay, what each
// shows and the network totals.
#include "app/commands/network/nerve_network.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
// Far enough from the clock's epoch that subtracting a report's age keeps the instant positive.
const p2p::Instant kNow = p2p::Instant{} + 1000h;

NerveNodeInfo announced(const p2p::PeerId& peer, std::string api_url, std::uint64_t groups = 0,
                        std::uint64_t media = 0) {
  NerveNodeInfo node;
  node.peer_id = peer.to_base58();
  node.api_url = std::move(api_url);
  node.groups_count = groups;
  node.media_count = media;
  return node;
}

// The age is counted back from kNow, so 900s yields a report received exactly 900 seconds before
// the moment passed to nerve_network.
NerveReport report(const p2p::PeerId& peer, p2p::Duration age, std::int64_t storage_bytes, std::int64_t messages,
                   std::int64_t media, std::vector<std::string> groups = {}) {
  core::NetworkStats stats;
  stats.nerve_id = peer.to_base58();
  stats.storage_bytes = storage_bytes;
  stats.total_messages = messages;
  stats.media_count = media;
  stats.group_ids = std::move(groups);
  return {std::move(stats), kNow - age};
}

TEST(NerveNetwork, KeepsConnectedAndFreshlyReportingNodesOnly) {
  const auto connected = p2p::PeerId::random();
  const auto fresh = p2p::PeerId::random();
  const auto stale = p2p::PeerId::random();
  const auto unannounced = p2p::PeerId::random();
  NerveNetworkSources sources;
  sources.announced = {announced(connected, "http://a.example"), announced(fresh, "http://b.example"),
                       announced(stale, "http://c.example")};
  // The first line names the already announced a.example despite its final slash, so only the
  // second adds a candidate: 3 announced + 1 listed + 1 unannounced peer = 5. The listed URL is
  // counted but not shown, having neither a connection nor a report.
  sources.node_list = {"http://a.example/", "http://listed.example//"};
  sources.nerve_peers = {connected, unannounced};
  sources.connected = {connected, unannounced};
  const std::vector<NerveReport> reports = {report(fresh, 900s, 5 * 1'048'576, 40, 7, {"g1", "g2"}),
                                            report(stale, 901s, 1, 1, 1, {"g3"})};

  const auto network = nerve_network(sources, reports, kNow);
  EXPECT_EQ(network.discovered_nerves, 5u) << "three announced, the unnamed listed URL, the unannounced peer";
  ASSERT_EQ(network.total_nerves, 3u);
  ASSERT_EQ(network.nerves.size(), 3u);
  EXPECT_EQ(network.nerves[0].peer_id, connected.to_base58());
  EXPECT_TRUE(network.nerves[0].connected);
  const auto& reported = network.nerves[1];
  EXPECT_EQ(reported.peer_id, fresh.to_base58()) << "a report exactly 900 s old is fresh";
  // The announcement left its counts at zero, so these figures can only come from the report: two
  // group ids, and 5 * 1,048,576 bytes as 5 MB.
  EXPECT_EQ(reported.groups_count, 2u);
  EXPECT_EQ(reported.messages_count, 40u);
  EXPECT_EQ(reported.media_count, 7u);
  EXPECT_EQ(reported.storage_used_mb, 5u);
  // This peer is not in sources.connected; its fresh report alone makes it show as connected.
  EXPECT_TRUE(reported.connected);
  const auto& seen = network.nerves[2];
  EXPECT_EQ(seen.peer_id, unannounced.to_base58());
  EXPECT_EQ(seen.peer_id_short, seen.peer_id.substr(0, 8) + "..." + seen.peer_id.substr(seen.peer_id.size() - 6));
  EXPECT_EQ(seen.api_url, "");
  EXPECT_EQ(network.total_groups, 2u) << "the stale report counts nowhere";
}

TEST(NerveNetwork, ALaterEntryOfOnePeerWinsWithMoreGroupsElseMoreMedia) {
  const auto peer = p2p::PeerId::random();
  struct Case {
    const char* name;
    std::uint64_t later_groups;
    std::uint64_t later_media;
    const char* shown_url;
  };
  // The first entry has 3 groups and 5 media. Groups decide first, so 4 groups win even with 0
  // media; media decide only when the groups are equal, and a full tie keeps the first entry.
  for (const auto& c : {Case{"same groups, more media", 3, 9, "http://later"},
                        Case{"same groups, same media", 3, 5, "http://first"},
                        Case{"more groups", 4, 0, "http://later"}}) {
    SCOPED_TRACE(c.name);
    NerveNetworkSources sources;
    sources.announced = {announced(peer, "http://first", 3, 5), announced(peer, "http://later", c.later_groups, c.later_media)};
    sources.connected = {peer};
    const auto network = nerve_network(sources, {}, kNow);
    ASSERT_EQ(network.nerves.size(), 1u);
    EXPECT_EQ(network.nerves[0].api_url, c.shown_url);
    // Discovery counts both announcements, though they merge into one shown node.
    EXPECT_EQ(network.discovered_nerves, 2u);
  }
}

TEST(NerveNetwork, TotalsDivideTheThreeReplicasOut) {
  std::vector<NerveReport> reports;
  // Each sum is divided by three: 9,437,184 bytes give 3 MB, 90 messages give 30 and 9 media give
  // 3. Groups are counted by distinct id, so the shared g is one.
  for (int i = 0; i < 3; ++i) reports.push_back(report(p2p::PeerId::random(), 0s, 3'145'728, 30, 3, {"g"}));
  // Client ids are not divided: the two named by one report stay two.
  reports.back().stats.client_peer_ids = {"a", "b"};
  const auto network = nerve_network({}, reports, kNow);
  EXPECT_EQ(network.total_storage_mb, 3u);
  EXPECT_EQ(network.total_messages, 30u);
  EXPECT_EQ(network.total_media, 3u);
  EXPECT_EQ(network.total_groups, 1u);
  EXPECT_EQ(network.total_clients, 2u);
  EXPECT_TRUE(network.nerves.empty()) << "reports alone name no candidate";
}

}  // namespace
}  // namespace corvetail::app
