// The table of the account's other devices connected now.
#include <gtest/gtest.h>

#include "app/swarm_task/connections/sibling_links.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using core::LinkKind;
using testing::new_peer;
using Kind = core::SiblingUpdate::Kind;

TEST(SiblingLinks, FollowIdentifyAndConnectionsWithTheirCountersAndLogLines) {
  p2p::testing::LogCapture log;
  core::SiblingLinkTable table;
  const auto sibling = new_peer();
  const auto identified = [&](const p2p::PeerId& peer, bool is_sibling, bool recon, LinkKind link) {
    return note_sibling_identified(table, peer, is_sibling, recon, link).kind;
  };
  const auto connection = [&](std::uint32_t still_connected, LinkKind link) {
    return note_sibling_connection(table, sibling, still_connected, link).kind;
  };
  EXPECT_EQ(connection(1, LinkKind::Lan), Kind::Unchanged) << "never added by a connection";
  EXPECT_EQ(identified(sibling, true, false, LinkKind::None), Kind::Added);
  EXPECT_EQ(table.snapshot().devices.at(0).second.link, LinkKind::Relay) << "no usable link is recorded as relay";
  EXPECT_EQ(identified(sibling, true, false, LinkKind::Relay), Kind::Unchanged);
  const auto version = table.version();
  EXPECT_EQ(identified(sibling, true, true, LinkKind::Relay), Kind::ReconChanged);
  EXPECT_EQ(table.version(), version) << "a change of recon alone moves no counter";
  EXPECT_TRUE(table.speaks_recon(sibling));
  EXPECT_EQ(connection(2, LinkKind::Lan), Kind::LinkChanged);
  EXPECT_EQ(table.version(), version + 1);
  EXPECT_EQ(connection(1, LinkKind::Lan), Kind::Unchanged);
  EXPECT_EQ(connection(0, LinkKind::None), Kind::Disconnected);
  EXPECT_FALSE(table.contains(sibling));
  identified(sibling, true, false, LinkKind::Direct);
  EXPECT_EQ(table.arrivals(), 2u);
  EXPECT_EQ(identified(sibling, false, false, LinkKind::Direct), Kind::NoLongerSibling);
  EXPECT_EQ(identified(new_peer(), false, false, LinkKind::Direct), Kind::Unchanged);
  const auto text = sibling.to_base58();
  const auto shown = text.substr(text.size() - 8);
  EXPECT_EQ(log.lines_with("[HERMANO] " + shown + " conectado enlace=relay recon=no").size(), 1u);
  EXPECT_EQ(log.lines_with("[HERMANO] " + shown + " recon=no→sí enlace=relay").size(), 1u);
  EXPECT_EQ(log.lines_with("[HERMANO] " + shown + " enlace=relay→lan").size(), 1u);
  EXPECT_EQ(log.lines_with("[HERMANO] " + shown + " desconectado").size(), 1u);
  EXPECT_EQ(log.lines_with("ya no cuenta como hermano").size(), 1u);
}

TEST(SiblingLinks, BestLinkPrefersLanThenDirect) {
  PeerConnectionTable table;
  EXPECT_EQ(best_link(nullptr), LinkKind::None);
  table[p2p::ConnectionId{1}] = {"RELAY:/ip4/198.51.100.7/tcp/1/p2p-circuit", {}};
  EXPECT_EQ(best_link(&table), LinkKind::Relay);
  table[p2p::ConnectionId{2}] = {"DIRECT:/ip4/203.0.113.5/tcp/1", {}};
  EXPECT_EQ(best_link(&table), LinkKind::Direct);
  table[p2p::ConnectionId{3}] = {"DIRECT:/ip4/192.168.1.4/tcp/1", {}};
  EXPECT_EQ(best_link(&table), LinkKind::Lan);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
