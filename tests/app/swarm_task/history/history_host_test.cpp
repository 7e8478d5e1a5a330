// The node's history host: what the fill sees of its nerves and siblings is what the swarm is
// connected to now, a sibling that stops reconciling stays a sibling, and the foreground
// follows the application's gate.
#include "app/swarm_task/history/history_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace corvetail::app::swarm_task {
namespace {

// Ids are random, so each run gets different ones. Sorting them makes index order equal id order,
// which lets a test write an expected sorted list as p[0], p[3] whatever the ids are.
std::vector<p2p::PeerId> sorted_peers(std::size_t n) {
  std::vector<p2p::PeerId> peers;
  for (std::size_t i = 0; i < n; ++i) peers.push_back(p2p::PeerId::random());
  std::sort(peers.begin(), peers.end());
  return peers;
}

// The callbacks capture this fixture's address, so it has to stay where it was built and outlive
// the host made from it. They read the sets at each call, so a test may change who is connected
// after the host exists.
struct Fixture {
  std::vector<p2p::PeerId> peers = sorted_peers(5);
  std::set<p2p::PeerId> connected;
  std::set<p2p::PeerId> nerves;
  std::set<p2p::PeerId> own_devices;
  std::vector<std::tuple<p2p::PeerId, std::string, std::int64_t>> sent;
  NodeHistoryHostParts parts;

  Fixture() {
    // Reverse iteration gives the peers in descending order. A host that passed this list through
    // unsorted would fail the ascending lists the tests expect.
    parts.connected_peers = [this] {
      std::vector<p2p::PeerId> listed(connected.rbegin(), connected.rend());  // in no useful order
      return listed;
    };
    parts.is_nerve = [this](const p2p::PeerId& p) { return nerves.contains(p); };
    parts.is_own_device = [this](const p2p::PeerId& p) { return own_devices.contains(p); };
    parts.send_request = [this](const p2p::PeerId& p, const std::string& g, std::int64_t after) {
      sent.emplace_back(p, g, after);
    };
  }
  // A test that replaces a part, such as the foreground flag or the event callback, does so before
  // this call.
  NodeHistoryHost host() { return NodeHistoryHost(parts); }
};

TEST(NodeHistoryHost, NervesAndSiblingsAreTheConnectedOnesSorted) {
  Fixture f;
  const auto& p = f.peers;
  f.nerves = {p[3], p[0], p[1]};
  f.connected = {p[0], p[2], p[3], p[4]};  // p[1]: a nerve that is away
  (void)f.parts.siblings->identified(p[4], true, true, core::LinkKind::Direct);
  (void)f.parts.siblings->identified(p[2], true, false, core::LinkKind::Relay);
  (void)f.parts.siblings->identified(p[1], true, true, core::LinkKind::Lan);  // its last connection closes unseen
  // p[1] is an own device and was identified, but it is not in the connected set, so it must be
  // missing from the siblings below.
  f.own_devices = {p[2], p[4], p[1]};
  auto host = f.host();
  // The nerves are 0, 1 and 3 and the connected peers 0, 2, 3 and 4, which leaves 0 and 3.
  EXPECT_EQ(host.connected_nerves(), (std::vector{p[0], p[3]}));
  EXPECT_EQ(host.connected_siblings(), (std::vector{p[2], p[4]}));
  EXPECT_TRUE(host.sibling_speaks_recon(p[4]));
  // p[2] was identified with its third argument false. It still counts as a sibling above, so
  // being a sibling and reconciling are separate answers.
  EXPECT_FALSE(host.sibling_speaks_recon(p[2]));
  EXPECT_FALSE(host.sibling_speaks_recon(p[0])) << "not a sibling";
  EXPECT_EQ(host.sibling_link(p[4]), 1) << "direct";
  // The link is answered from what was identified, even for a peer that is not connected now. A
  // higher number is a faster link.
  EXPECT_EQ(host.sibling_link(p[1]), 2) << "local network";
  EXPECT_EQ(host.sibling_link(p[2]), 0) << "relay";
  EXPECT_EQ(host.sibling_link(p[0]), 0) << "not a sibling: the slowest";
  EXPECT_TRUE(host.is_not_sibling(p[0]));
  EXPECT_FALSE(host.is_not_sibling(p[2]));
  EXPECT_FALSE(host.is_metered()) << "the node cannot tell a metered network";
}

// The same host is asked twice. The first call finds no nerve and must leave nothing queued, or
// the second would send more than two requests. Then p[1] is a nerve without a connection and p[3]
// a connection that is no nerve, so p[0] and p[2] get one request each.
TEST(NodeHistoryHost, TheNervesAreAskedOneRequestEachForWhatFollows) {
  Fixture f;
  const auto& p = f.peers;
  auto host = f.host();
  host.request_delta_from_nerves("grupo", 77, "Tras salir del grupo");
  EXPECT_TRUE(f.sent.empty()) << "no nerve connected";
  f.nerves = {p[0], p[1], p[2]};
  f.connected = {p[2], p[0], p[3]};
  host.request_delta_from_nerves("grupo", 77, "Tras salir del grupo");
  using Sent = std::tuple<p2p::PeerId, std::string, std::int64_t>;
  EXPECT_EQ(f.sent, (std::vector<Sent>{{p[0], "grupo", 77}, {p[2], "grupo", 77}}));
}

TEST(NodeHistoryHost, ASiblingThatStopsReconcilingStaysASibling) {
  Fixture f;
  const auto& p = f.peers;
  f.connected = {p[0], p[1]};
  (void)f.parts.siblings->identified(p[0], true, true, core::LinkKind::Lan);
  auto host = f.host();
  host.mark_sibling_no_recon(p[0], "ronda rechazada");
  EXPECT_FALSE(host.sibling_speaks_recon(p[0]));
  // The own-device set is empty here, so p[0] is listed only because it was identified. Removing
  // its entry on a rejected round would lose it as a sibling.
  EXPECT_EQ(host.connected_siblings(), std::vector{p[0]});
  EXPECT_EQ(f.parts.siblings->snapshot().devices.front().second.link, core::LinkKind::Lan) << "its link is kept";
  // p[1] is connected but was never identified, so marking it must not create an entry.
  host.mark_sibling_no_recon(p[1], "no es hermano");
  EXPECT_FALSE(f.parts.siblings->contains(p[1])) << "a stranger is not made a sibling";
}

TEST(NodeHistoryHost, TheForegroundFollowsTheGatesMode) {
  struct Case {
    GatingMode mode;
    bool fixed;
    bool shown;
    bool foreground;
  };
  // Always ignores both flags, Fixed follows only its fixed value even while the application is
  // shown, and Shared follows only what is shown.
  const Case cases[] = {
      {GatingMode::Always, false, false, true},  {GatingMode::Fixed, false, true, false},
      {GatingMode::Fixed, true, false, true},    {GatingMode::Shared, false, false, false},
      {GatingMode::Shared, false, true, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.parts.foreground = std::make_shared<ForegroundFlag>(c.mode, c.fixed);
    f.parts.foreground->set_foreground(c.shown);
    EXPECT_EQ(f.host().is_foreground(), c.foreground)
        << "mode " << int(c.mode) << " fixed " << c.fixed << " shown " << c.shown;
  }
}

TEST(NodeHistoryHost, WhatASourceDidForAGroupGoesToTheSyncBoard) {
  Fixture f;
  std::vector<std::tuple<std::string, p2p::PeerId, core::SourceEvent::Kind, std::int64_t>> told;
  f.parts.source_event = [&](const std::string& g, const p2p::PeerId& p, const core::SourceEvent& e) {
    told.emplace_back(g, p, e.kind, e.source_total);
  };
  auto host = f.host();
  // The calls go through the base interface, so they also check that the host overrides it.
  core::HistoryHost& seen_by_the_fill = host;
  seen_by_the_fill.note_source_event("g1", f.peers[1], {core::SourceEvent::Kind::Answered, 40, 12});
  // Only the kind is given, so the total that reaches the callback is the default 0.
  seen_by_the_fill.note_source_event("g2", f.peers[2], {core::SourceEvent::Kind::Failed});
  const decltype(told) expected = {{"g1", f.peers[1], core::SourceEvent::Kind::Answered, 40},
                                   {"g2", f.peers[2], core::SourceEvent::Kind::Failed, 0}};
  EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
