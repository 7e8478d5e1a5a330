// The swarm task's small peer tables: cooled routes, dial health, duplicate-connection choice,
// the Kademlia bootstrap throttle, the connection-status lines and the capability tests.
#include <gtest/gtest.h>

#include "app/state/network/connection_status.hpp"
#include "app/state/network/dead_addresses.hpp"
#include "app/state/network/peer_health.hpp"
#include "app/swarm_task/connections/peer_capabilities.hpp"
#include "app/swarm_task/connections/peer_links.hpp"
#include "app/swarm_task/connections/peer_state.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using testing::addr;
using testing::new_peer;

const p2p::Instant kTablesStart = p2p::Instant{} + 1000h;

TEST(DeadAddressTable, CoolsTheRouteOfOnePeerForADay) {
  DeadAddressTable table;
  const auto a = new_peer();
  const auto b = new_peer();
  const auto bare = addr("/ip4/203.0.113.5/tcp/4001");
  const auto with_id = addr("/ip4/203.0.113.5/tcp/4001/p2p/" + a.to_base58());
  table.mark(with_id, a, kTablesStart);
  EXPECT_TRUE(table.is_dead(bare, a, kTablesStart)) << "the /p2p suffix is not part of the route";
  EXPECT_TRUE(table.is_dead(with_id, a, kTablesStart + 86399s));
  EXPECT_FALSE(table.is_dead(bare, b, kTablesStart)) << "another peer at the same address is not cooled";
  EXPECT_FALSE(table.is_dead(bare, a, kTablesStart + 86400s));
  table.mark(addr("/ip4/198.51.100.1/tcp/1"), b, kTablesStart + 86400s);
  EXPECT_EQ(table.size(), 1u) << "the next mark drops the lapsed one";
  table.mark(bare, a, kTablesStart + 90000s);
  EXPECT_TRUE(table.is_dead(bare, a, kTablesStart + 90000s + 86399s)) << "a new mark restarts the day";
}

TEST(DeadAddressTable, StripsOnlyTrailingPeerComponents) {
  const auto relay = new_peer();
  const auto target = new_peer();
  const auto circuit = "/ip4/198.51.100.7/tcp/4001/p2p/" + relay.to_base58() + "/p2p-circuit";
  EXPECT_EQ(strip_p2p_suffix(addr(circuit + "/p2p/" + target.to_base58())).to_string(), circuit);
  EXPECT_EQ(strip_p2p_suffix(addr(circuit)).to_string(), circuit);
  EXPECT_TRUE(dial_address_filter(addr("/ip4/198.51.100.7/tcp/1"), std::nullopt));
}

TEST(PeerHealth, FourthFailureInARowGivesADeadVerdictWithGrowingPauses) {
  PeerHealth health;
  auto now = kTablesStart;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(record_dial_failure(health, now)) << "failure " << i + 1;
  EXPECT_TRUE(record_dial_failure(health, now));
  EXPECT_EQ(health.generation, 1u);
  EXPECT_EQ(*health.dead_until, now + 300s);
  EXPECT_FALSE(record_dial_failure(health, now + 100s)) << "the pause is not over";
  EXPECT_TRUE(record_dial_failure(health, now + 301s));
  EXPECT_EQ(*health.dead_until, now + 301s + 600s);
  struct Case {
    std::uint32_t generation;
    std::chrono::seconds pause;
  };
  for (const auto& c : {Case{2, 1200s}, Case{3, 2400s}, Case{4, 3600s}, Case{9, 3600s}}) {
    PeerHealth later;
    later.consecutive = 10;
    later.generation = c.generation;
    ASSERT_TRUE(record_dial_failure(later, now));
    EXPECT_EQ(*later.dead_until - now, c.pause) << "generation " << c.generation;
  }
}

TEST(PeerHealth, SuccessClearsTheCountsAndAnExpiredVerdict) {
  PeerHealth health;
  for (int i = 0; i < 4; ++i) record_dial_failure(health, kTablesStart);
  record_connection_success(health, kTablesStart + 10s);
  EXPECT_EQ(health.consecutive, 0u);
  EXPECT_TRUE(health.dead_until) << "a verdict still running stays";
  EXPECT_EQ(health.generation, 1u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(record_dial_failure(health, kTablesStart + 20s));
  record_connection_success(health, kTablesStart + 400s);
  EXPECT_FALSE(health.dead_until);
  EXPECT_EQ(health.generation, 0u);
}

TEST(PeerHealthTable, KeepsOnlyTheMostRecentlyTouchedPeers) {
  PeerHealthTable table;
  const auto first = new_peer();
  table.at(first).consecutive = 3;
  for (std::size_t i = 0; i < PeerHealthTable::kCapacity; ++i) table.at(new_peer());
  EXPECT_EQ(table.size(), PeerHealthTable::kCapacity);
  EXPECT_EQ(table.find(first), nullptr);
}

PeerConnectionTable links(std::initializer_list<std::tuple<std::uint64_t, std::string, p2p::Instant>> entries) {
  PeerConnectionTable table;
  for (const auto& [id, label, at] : entries) table[p2p::ConnectionId{id}] = LinkEntry{label, at};
  return table;
}

std::vector<std::uint64_t> ids(const std::vector<p2p::ConnectionId>& list) {
  std::vector<std::uint64_t> values;
  for (const auto& id : list) values.push_back(id.value);
  return values;
}

TEST(DuplicatePruning, KeepsTheBestOldEnoughConnections) {
  const auto now = kTablesStart + 100s;
  const auto old = kTablesStart;
  struct Case {
    const char* what;
    PeerConnectionTable table;
    std::size_t keep;
    bool paired;
    std::vector<std::uint64_t> closed;
  };
  const Case cases[] = {
      {"public direct loses to LAN direct",
       links({{1, "DIRECT:/ip4/192.168.1.4/tcp/1", old}, {2, "DIRECT:/ip4/203.0.113.5/tcp/1", old}}), 1, false, {2}},
      {"relayed loses to direct",
       links({{1, "RELAY:/ip4/198.51.100.7/tcp/1/p2p-circuit", old}, {2, "DIRECT:/ip4/203.0.113.5/tcp/1", old}}), 1,
       false, {1}},
      {"equal ranks: the older closes", links({{1, "DIRECT:/ip4/203.0.113.5/tcp/1", old}, {2, "DIRECT:/ip4/203.0.113.5/tcp/2", old + 1s}}),
       1, false, {1}},
      {"equal ranks, paired: the newer closes",
       links({{1, "DIRECT:/ip4/203.0.113.5/tcp/1", old}, {2, "DIRECT:/ip4/203.0.113.5/tcp/2", old + 1s}}), 1, true, {2}},
      {"keep two of three", links({{1, "DIRECT:/ip4/203.0.113.5/tcp/1", old}, {2, "DIRECT:/ip4/203.0.113.5/tcp/2", old}, {3, "RELAY:x", old}}),
       2, true, {3}},
  };
  for (const auto& c : cases) {
    auto choice = choose_connections_to_close(c.table, now, c.keep, c.paired, 15s);
    ASSERT_TRUE(choice) << c.what;
    EXPECT_EQ(ids(choice->close), c.closed) << c.what;
  }
  auto young = links({{1, "DIRECT:/ip4/192.168.1.4/tcp/1", old}, {2, "RELAY:x", now - 5s}});
  EXPECT_FALSE(choose_connections_to_close(young, now, 1, false, 15s)) << "a young connection is left alone";
}

TEST(DuplicatePruning, TheTwoEndsWaitDifferentGracePeriods) {
  const auto a = new_peer();
  const auto b = new_peer();
  const auto ab = prune_grace_period(a, b, false);
  const auto ba = prune_grace_period(b, a, false);
  EXPECT_NE(ab, ba);
  EXPECT_EQ(std::min(ab, ba), p2p::Duration(15s));
  EXPECT_EQ(std::max(ab, ba), p2p::Duration(60s));
  EXPECT_EQ(prune_grace_period(a, b, true), p2p::Duration(8s));
}

TEST(ConnectionKind, ClassifiesRemoteAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"/ip4/203.0.113.5/tcp/1", "DIRECT"},
      {"/ip6/2001:db8::1/tcp/1", "DIRECT"},
      {"/ip4/198.51.100.7/tcp/1/p2p/x/p2p-circuit/p2p/y", "RELAY"},
      {"/dns4/example.org/tcp/1", "RELAY"},
      {"/ip4", "RELAY"},
  };
  for (const auto& [remote, kind] : cases) EXPECT_EQ(connection_kind(remote), kind) << remote;
  EXPECT_EQ(connection_label("/ip4/203.0.113.5/tcp/1"), "DIRECT:/ip4/203.0.113.5/tcp/1");
  EXPECT_FALSE(has_direct_lan_link(nullptr));
  auto table = links({{1, "RELAY:/ip4/10.0.0.1/tcp/1", kTablesStart}, {2, "DIRECT:/ip4/203.0.113.5/tcp/1", kTablesStart}});
  EXPECT_EQ(has_direct_link(&table), true);
  EXPECT_EQ(has_direct_lan_link(&table), false);
}

TEST(ConnectionStatusList, ReplacesByExactNameAndKeepsFirstPlaces) {
  ConnectionStatus status;
  set_connection_status(status, "Firewall", "pending", "Esperando tu permiso...");
  set_connection_status(status, "AutoNAT", "pending", "Detectando NAT...");
  set_connection_status(status, "autonat", "ok", "");
  set_connection_status(status, "AutoNAT", "ok", "");
  set_connection_status(status, "Firewall", "weird", "x");
  const auto& lines = status.record.strategies;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "Firewall");
  EXPECT_EQ(lines[0].status, "weird");
  EXPECT_EQ(lines[1].name, "AutoNAT");
  EXPECT_EQ(lines[1].status, "ok");
  EXPECT_EQ(lines[1].detail, "");
  EXPECT_EQ(lines[2].name, "autonat");
}

TEST(PeerCapabilities, MatchWholeNamesAndTheLethePrefix) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(lists_lethe_query(V{"/crvt3/lethe-query/"}));
  EXPECT_FALSE(lists_lethe_query(V{"/crvt3/lethe-query"}));
  EXPECT_TRUE(lists_lethe_query(V{"/crvt3/lethe-query/1.1.0"}));
  EXPECT_TRUE(lists_recon(V{"/crvt3/recon/1.0.0"}));
  EXPECT_FALSE(lists_recon(V{"/crvt3/recon/1.0.1"}));
  EXPECT_TRUE(lists_nerve_sync(V{"/corvetail/pinner-sync/1.0.0"}));
  EXPECT_FALSE(lists_nerve_sync(V{"/CRVT3/nerve-sync/1.0.0"}));
  EXPECT_TRUE(lists_relay_hop(V{"/crvt3/circuit/relay/0.2.0/hop"}));
  EXPECT_TRUE(is_desktop_agent("corvetail-desktop"));
  EXPECT_FALSE(is_desktop_agent("corvetail-deskto"));
  EXPECT_FALSE(is_desktop_agent("Corvetail-desktop/1"));
  EXPECT_TRUE(gives_history_pages("corvetail-desktop/abc", V{"/crvt3/ping/1.0.0", "/crvt3/sync/1.0.0"}));
  EXPECT_FALSE(gives_history_pages("corvetail-desktop/abc", V{"/crvt3/ping/1.0.0"}));
  EXPECT_FALSE(gives_history_pages("corvetail-inbox/1", V{"/crvt3/sync/1.0.0"})) << "an inbox node holds no conversation";
  const std::vector<p2p::Multiaddr> local_only = {addr("/ip4/127.0.0.1/tcp/1"), addr("/ip4/10.1.2.3/tcp/1")};
  EXPECT_FALSE(pick_public_listen_addr(local_only));
  const std::vector<p2p::Multiaddr> with_lan = {addr("/ip4/10.1.2.3/tcp/1"), addr("/ip4/192.168.1.2/tcp/1")};
  EXPECT_EQ(pick_public_listen_addr(with_lan)->to_string(), "/ip4/192.168.1.2/tcp/1");
  const std::vector<NodeEntryStatus> entries = {{"a", "ok", std::nullopt}, {"b", "fail", "P"}};
  EXPECT_EQ(find_bootstrap_entry_by_peer(entries, "P"), &entries[1]);
  EXPECT_EQ(find_bootstrap_entry_by_peer(entries, "p"), nullptr);
}

TEST(BoundedPeerInstants, ForgetsTheOldestPeerWhenFull) {
  BoundedPeerInstants instants(2);
  const auto a = new_peer();
  const auto b = new_peer();
  const auto c = new_peer();
  instants.set(a, kTablesStart);
  instants.set(b, kTablesStart);
  instants.set(a, kTablesStart + 1s);
  instants.set(c, kTablesStart);
  EXPECT_FALSE(instants.get(a)) << "a was set first; setting it again does not make it younger";
  EXPECT_TRUE(instants.get(b));
  EXPECT_TRUE(instants.get(c));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
