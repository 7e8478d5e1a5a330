// The query: which stored announcements are taken, in which order, and what their handling
// does in one go.
#include "app/nostr/queried_announcements.hpp"

#include "app/node_lists/bootstrap_list.hpp"
#include "app/nostr/announcement_query.hpp"
#include "tests/app/nostr/discovery_fixture.hpp"
#include "tests/app/nostr/fake_nostr_client.hpp"

namespace corvetail::app::nostr {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

class QueriedAnnouncementsTest : public testing::DiscoveryFixture {
 protected:
  // Runs the handling to its end and returns the node count, which the coroutine writes through a
  // pointer because its own result is void.
  std::uint32_t handle(std::vector<NostrEvent> events) {
    std::uint32_t nodes = 0;
    // Everything reaches the coroutine as a parameter, since parameters are kept in its frame,
    // while captures would live in the lambda object and could be gone when it resumes.
    auto run = [](std::vector<NostrEvent> events, DiscoveryContext context, std::uint32_t* nodes) -> p2p::Task<void> {
      auto handling = handle_queried_announcements(std::move(events), std::move(context));
      *nodes = co_await std::move(handling);
    };
    TaskDriver task(timers, p2p::boxed(run(std::move(events), context(), &nodes)));
    // The handling waits for answers to the commands it sends, so these must be served before the
    // task can be done.
    serve_commands(task);
    EXPECT_TRUE(task.done());
    return nodes;
  }
  std::string id(const p2p::PeerId& peer) { return peer.to_base58(); }
};

// With now at 10'000 the window begins at 8'200, and that second still counts: 8'200 is kept and
// 8'199 is dropped. The old relay is dropped as well, so being a node does not excuse age here.
TEST_F(QueriedAnnouncementsTest, SelectionKeepsRecentOrNodesAndPutsNodesFirst) {
  auto recent_desktop = announcement({{"role", "desktop"}}, 8'200);
  auto old_desktop = announcement({{"role", "desktop"}}, 8'199);
  auto old_relay = announcement({{"role", "relay"}}, 100);
  auto fresh_relay = announcement({{"role", "relay"}}, 9'000);
  const auto windowed = select_announcements({recent_desktop, old_desktop, old_relay, fresh_relay}, false, 10'000);
  ASSERT_EQ(windowed.size(), 2u);
  EXPECT_EQ(windowed[0].id, fresh_relay.id);
  EXPECT_EQ(windowed[1].id, recent_desktop.id);
  // Without the window the rule changes from age to role: the relay from second 100 is kept and
  // the recent desktop is not.
  const auto unwindowed = select_announcements({recent_desktop, old_relay, fresh_relay}, true, 10'000);
  ASSERT_EQ(unwindowed.size(), 2u);
  EXPECT_EQ(unwindowed[1].id, old_relay.id);
  std::vector<NostrEvent> many;
  // Odd numbers are relays, which makes 125 of each, all inside the window. The cap of 200 must
  // therefore be applied after the nodes are put first, so that the 50 dropped are desktops.
  for (int i = 0; i < 250; ++i) many.push_back(announcement({{"role", i % 2 ? "relay" : "desktop"}}, 9'000 + i));
  const auto capped = select_announcements(many, false, 10'000);
  ASSERT_EQ(capped.size(), 200u);
  for (std::size_t i = 0; i < 125; ++i) EXPECT_TRUE(is_node_announcement(capped[i].tags)) << i;
}

// A retry needs a first flag that is true and a node count of 0. The optional duration then holds
// it back below 1800 s; no duration at all means nothing holds it back.
TEST_F(QueriedAnnouncementsTest, RetryWithoutWindowRule) {
  EXPECT_FALSE(should_retry_without_window(false, 0, std::nullopt));
  EXPECT_FALSE(should_retry_without_window(true, 1, std::nullopt));
  EXPECT_TRUE(should_retry_without_window(true, 0, std::nullopt));
  EXPECT_FALSE(should_retry_without_window(true, 0, 1799s));
  EXPECT_TRUE(should_retry_without_window(true, 0, 1800s));
}

// The relay stands after the volunteer whose circuit address runs through it. That address is
// still accepted, so the result must not depend on the order in which the announcements arrive.
TEST_F(QueriedAnnouncementsTest, OnePassOverTheAnnouncements) {
  const auto relay = p2p::PeerId::random();
  const auto volunteer = p2p::PeerId::random();
  const auto nerve = p2p::PeerId::random();
  const auto lethe = p2p::PeerId::random();
  // The nerve must answer its health question, or its url would not reach the file.
  alive.insert("http://nerve.example:8080");
  const auto circuit = "/ip4/203.0.113.2/tcp/1/p2p/" + id(relay) + "/p2p-circuit/p2p/" + id(volunteer);
  const auto nodes = handle({
      announcement({{"role", "volunteer"}, {"peer_id", id(volunteer)}, {"multiaddr", circuit}}),
      announcement({{"role", "volunteer"}, {"peer_id", id(volunteer)}, {"multiaddr", "/ip4/203.0.113.9/tcp/9"}}),
      announcement({{"role", "relay"}, {"peer_id", id(relay)}, {"multiaddr", "/ip4/203.0.113.2/tcp/1"}}),
      announcement({{"role", "nerve"}, {"peer_id", id(nerve)}, {"api_url", "http://nerve.example:8080"},
                    {"multiaddr", "/ip4/203.0.113.3/tcp/1"}}),
      announcement({{"role", "lethe"}, {"peer_id", id(lethe)}, {"shard_bits", "0"}}),
      announcement({{"role", "desktop"}, {"multiaddr", "/ip4/203.0.113.4/tcp/1"}}),
      announcement({{"role", "relay"}, {"peer_id", id(own_peer)}, {"multiaddr", "/ip4/203.0.113.5/tcp/1"}}),
  });
  EXPECT_EQ(nodes, 2u) << "relay and nerve; the volunteer, the anonymous and the own are no nodes";
  // The own announcement also has the relay role, but its address is not dialled.
  EXPECT_EQ(dials, std::vector<std::string>{"/ip4/203.0.113.2/tcp/1"});
  // The relay joined the trusted set before the addresses were judged.
  EXPECT_EQ(registered, (std::vector<std::string>{id(volunteer) + " " + circuit, id(nerve) + " /ip4/203.0.113.3/tcp/1"}));
  EXPECT_EQ(file(kNerveNodesFile), "http://nerve.example:8080");
  EXPECT_EQ(events_named("nerve-discovered"), std::vector<std::string>{"1"});
  // Seven announcements give a count of 4: the volunteer is announced twice, and neither the own
  // peer nor the desktop without a peer_id adds to it.
  EXPECT_EQ(events_named("nostr-peers-discovered"), std::vector<std::string>{"4"});
  EXPECT_EQ(peers_discovered(), 4u);
  bool lethe_known = false;
  // The registry is reached through a callback, so the answer is carried out in a captured
  // variable.
  sets.lethe_registry->use([&](swarm_task::LetheRegistry& registry) { lethe_known = registry.contains(lethe); });
  EXPECT_TRUE(lethe_known) << "registered although it names no address";
  EXPECT_EQ(log.lines_with("[NOSTR] Initial fetch: 1 bootstrap, 3 volunteer, 1 nerve peers").size(), 1u);
}

// The nerve list is replaced by what the query found, not added to, so an entry from before
// disappears. Nothing found also means no event, not even one with a count of zero.
TEST_F(QueriedAnnouncementsTest, EmptyQueryEmptiesTheNerveListAndReportsNothing) {
  sets.nerve_peers->upsert(NerveNodeInfo{"x", "x", "", 0, 0, 0, 0, false});
  EXPECT_EQ(handle({}), 0u);
  EXPECT_TRUE(sets.nerve_peers->snapshot().empty());
  EXPECT_TRUE(events.events.empty());
}

// The first nerve has a url that does not answer and is left out. The second has no url, so its
// port must be found by a scan, which is spawned instead of making the handling wait.
TEST_F(QueriedAnnouncementsTest, DeadNervesAndNervesWithOnlyAHost) {
  const auto scanned_nerve = p2p::PeerId::random();
  // The scan will report port 30100 for this host.
  scans["nerve.example"] = {30100, std::nullopt};
  handle({
      announcement({{"role", "nerve"}, {"api_url", "http://dead.example:1"}, {"multiaddr", "/ip4/203.0.113.3/tcp/1"}}),
      announcement({{"role", "nerve"}, {"peer_id", id(scanned_nerve)}, {"provider_hostname", "nerve.example"},
                    {"public_ip", "203.0.113.7"}, {"multiaddr", "/ip4/203.0.113.7/tcp/1"}}),
  });
  EXPECT_EQ(file(kNerveNodesFile), "");
  EXPECT_TRUE(events_named("nerve-discovered").empty());
  ASSERT_EQ(spawned.size(), 1u);
  run_spawned();
  EXPECT_EQ(scanned, std::vector<std::string>{"nerve.example"});
  // The url is built from the announced host name and the scanned port; the public_ip is not used
  // when a host name is there.
  EXPECT_EQ(file(kNerveNodesFile), "http://nerve.example:30100");
  EXPECT_EQ(events_named("nerve-discovered"), std::vector<std::string>{"1"});
}

// The client knows three of the four node relays and one foreign relay. Two node relays are
// connected, and the foreign one does not help to end the wait.
TEST_F(QueriedAnnouncementsTest, QueryWaitsForNodeRelaysThenAsksThemAll) {
  auto client = std::make_shared<testing::FakeNostrClient>();
  const std::vector<std::string> node_relays = {"ws://a/", "ws://b", "ws://c", "ws://d"};
  for (const char* url : {"WS://A", "ws://b", "ws://c", "ws://other"}) (void)client->add_relay(url);
  client->states["WS://A"] = RelayStatus::Connected;
  client->states["ws://b"] = RelayStatus::Connected;
  client->states["ws://other"] = RelayStatus::Connected;
  QueryOutcome outcome;
  auto run = [](NostrClientPtr client, std::vector<std::string> relays, DiscoveryContext context,
                QueryOutcome* outcome) -> p2p::Task<void> {
    auto querying = stream_announcements(std::move(client), std::move(relays), std::move(context), false);
    *outcome = co_await std::move(querying);
  };
  TaskDriver task(timers, p2p::boxed(run(client, node_relays, context(), &outcome)));
  // At 7.9 s the query is still held back; the next 350 ms carry the clock to 8.25 s, past the
  // limit.
  task.advance(7900ms, 250ms);
  EXPECT_TRUE(client->queries.empty()) << "two node relays: waits up to 8 s";
  task.advance(350ms, 250ms);
  ASSERT_TRUE(task.done());
  ASSERT_EQ(client->queries.size(), 1u);
  EXPECT_EQ(client->queries[0].relays, (std::vector<std::string>{"WS://A", "ws://b", "ws://c"}));
  EXPECT_EQ(client->queries[0].limit, 15s);
  EXPECT_EQ(client->queries[0].filter.since, 10'000 - 1800);
  // An answer with no nodes still counts as answered, which keeps it apart from a query that was
  // not made.
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(outcome.nodes, 0u);
}

TEST_F(QueriedAnnouncementsTest, NoNodeRelayMeansNoQuery) {
  auto client = std::make_shared<testing::FakeNostrClient>();
  (void)client->add_relay("ws://a");
  // Starts with values the query must overwrite, so a result left untouched would fail the check
  // below.
  QueryOutcome outcome{true, 9};
  auto run = [](NostrClientPtr client, DiscoveryContext context, QueryOutcome* outcome) -> p2p::Task<void> {
    auto querying = stream_announcements(std::move(client), {"ws://a"}, std::move(context), true);
    *outcome = co_await std::move(querying);
  };
  TaskDriver task(timers, p2p::boxed(run(client, context(), &outcome)));
  // The relay is known to the client but not connected. When the 8 s are over the task gives up
  // with a log line instead of asking.
  task.advance(8s, 250ms);
  ASSERT_TRUE(task.done());
  EXPECT_FALSE(outcome.answered);
  EXPECT_TRUE(client->queries.empty());
  EXPECT_EQ(log.lines_with("Ningún relay de los nodos conectado").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::nostr
