// The table of the account's other devices connected now.
#include <gtest/gtest.h>

#include "app/swarm_task/sibling_links.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::new_peer;

// One sibling is taken through its whole life in the table: identification adds it, connection
// changes update its link, and losing its last connection or no longer being identified as a
// sibling removes it. The steps build on each other, since the version, the arrivals and the log
// lines checked at the end add up over the whole test.
TEST(SiblingLinkTable, FollowsIdentifyAndConnectionsWithItsCounters) {
  p2p::testing::LogCapture log;
  SiblingLinkTable table;
  const auto sibling = new_peer();
  EXPECT_EQ(table.connection_changed(sibling, 1, LinkKind::Lan), SiblingUpdate::Unchanged) << "never added by a connection";
  EXPECT_EQ(table.identified(sibling, true, false, LinkKind::None), SiblingUpdate::Added);
  EXPECT_EQ(table.snapshot().first.at(0).second.link, LinkKind::Relay) << "no usable link is recorded as relay";
  EXPECT_EQ(table.identified(sibling, true, false, LinkKind::Relay), SiblingUpdate::Unchanged);
  const auto version = table.snapshot().second;
  EXPECT_EQ(table.identified(sibling, true, true, LinkKind::Relay), SiblingUpdate::ReconChanged);
  EXPECT_EQ(table.snapshot().second, version) << "a change of recon alone moves no counter";
  EXPECT_TRUE(table.recon(sibling));
  EXPECT_EQ(table.connection_changed(sibling, 2, LinkKind::Lan), SiblingUpdate::LinkChanged);
  EXPECT_EQ(table.snapshot().second, version + 1);
  // Going from two connections to one with the same best link is no news.
  EXPECT_EQ(table.connection_changed(sibling, 1, LinkKind::Lan), SiblingUpdate::Unchanged);
  EXPECT_EQ(table.connection_changed(sibling, 0, LinkKind::None), SiblingUpdate::Disconnected);
  EXPECT_FALSE(table.contains(sibling));
  table.identified(sibling, true, false, LinkKind::Direct);
  // Coming back after a disconnection counts as a second arrival.
  EXPECT_EQ(table.arrivals(), 2u);
  EXPECT_EQ(table.identified(sibling, false, false, LinkKind::Direct), SiblingUpdate::NoLongerSibling);
  EXPECT_EQ(table.identified(new_peer(), false, false, LinkKind::Direct), SiblingUpdate::Unchanged);
  const auto text = sibling.to_base58();
  // The log shortens the peer id to its last eight characters.
  EXPECT_EQ(log.lines_with("[HERMANO] " + text.substr(text.size() - 8) + " enlace=relay→lan").size(), 1u);
  EXPECT_EQ(log.lines_with("ya no cuenta como hermano").size(), 1u);
}

// Connections are added without removing the earlier ones, so each step shows the better link
// winning over those already there.
TEST(SiblingLinkTable, BestLinkPrefersLanThenDirect) {
  PeerConnectionTable table;
  EXPECT_EQ(best_link(nullptr), LinkKind::None);
  table[p2p::ConnectionId{1}] = {"RELAY:/ip4/198.51.100.7/tcp/1/p2p-circuit", {}};
  EXPECT_EQ(best_link(&table), LinkKind::Relay);
  table[p2p::ConnectionId{2}] = {"DIRECT:/ip4/203.0.113.5/tcp/1", {}};
  EXPECT_EQ(best_link(&table), LinkKind::Direct);
  // The text starts with DIRECT like the one before; the private 192.168 address is what makes it
  // a LAN link.
  table[p2p::ConnectionId{3}] = {"DIRECT:/ip4/192.168.1.4/tcp/1", {}};
  EXPECT_EQ(best_link(&table), LinkKind::Lan);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
