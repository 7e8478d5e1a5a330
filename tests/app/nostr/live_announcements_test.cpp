// The live subscription's announcements, one at a time: what is taken up, registered, dialled,
// checked, counted and shown.
#include "app/nostr/live_announcements.hpp"

#include "app/node_lists/bootstrap_list.hpp"
#include "tests/app/nostr/discovery_fixture.hpp"

namespace corvetail::app::nostr {
namespace {

using app::testing::TaskDriver;

// The two handle overloads work as a pair: the event one wraps its event in a notification and
// drives the coroutine one to its end, collecting the commands it sends on the way.
class LiveAnnouncementsTest : public testing::DiscoveryFixture {
 protected:
  void handle(NostrEvent event) {
    TaskDriver task(timers, p2p::boxed(handle(RelayNotification{notification::Event{"ws://r", "sub", std::move(event)}})));
    serve_commands(task);
    ASSERT_TRUE(task.done());
  }
  p2p::Task<void> handle(RelayNotification notification) {
    auto handling = handle_discovered_nodes(std::move(notification), context());
    const auto answer = co_await std::move(handling);
    // Checked for every notification the tests pass in: none of them, a Shutdown included, may end
    // the loop.
    EXPECT_EQ(answer, LoopAnswer::GoOn);
  }
  std::string id(const p2p::PeerId& peer) { return peer.to_base58(); }
};

// The clock stands at 10,000. The first announcement is 1,801 seconds old, the second carries the
// node's own peer id, and the third names no address; none of them may count.
TEST_F(LiveAnnouncementsTest, OldNonNodesAndTheNodesOwnAnnouncementAreIgnored) {
  handle(announcement({{"role", "desktop"}, {"multiaddr", "/ip4/203.0.113.1/tcp/1"}}, 8'199));
  handle(announcement({{"role", "desktop"}, {"multiaddr", "/ip4/203.0.113.1/tcp/1"}, {"peer_id", id(own_peer)}}, 9'999));
  handle(announcement({{"role", "nerve"}, {"peer_id", id(p2p::PeerId::random())}, {"api_url", "http://n:1"}}));
  EXPECT_EQ(peers_discovered(), 0u);
  // Exactly 1,800 seconds old is still taken up, one second more was not.
  handle(announcement({{"role", "desktop"}, {"multiaddr", "/ip4/203.0.113.1/tcp/1"}}, 8'200));
  // The same age of 1,801 seconds that ruled out a desktop is accepted for this role, so the age
  // limit depends on the role.
  handle(announcement({{"role", "nerve"}, {"multiaddr", "/ip4/203.0.113.1/tcp/1"}}, 8'199));
  EXPECT_EQ(peers_discovered(), 2u);
  // The payload is the running total as text, sent once for each announcement counted.
  EXPECT_EQ(events_named("nostr-peers-discovered"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(health_asked.empty());
}

TEST_F(LiveAnnouncementsTest, BootstrapsAreTrustedAndDialledOthersRegistered) {
  const auto relay = p2p::PeerId::random();
  const auto peer = p2p::PeerId::random();
  const auto circuit = "/ip4/203.0.113.2/tcp/4001/p2p/" + id(relay) + "/p2p-circuit/p2p/" + id(peer);
  handle(announcement({{"role", "relay"}, {"peer_id", id(relay)}, {"multiaddr", "/ip4/203.0.113.2/tcp/4001"},
                       {"multiaddr", "/ip4/192.168.1.2/tcp/4001"}}));
  EXPECT_EQ(dials, std::vector<std::string>{"/ip4/203.0.113.2/tcp/4001"});
  EXPECT_EQ(sets.trusted_relay_peers->snapshot(), std::vector<p2p::PeerId>{relay});
  const auto stranger = p2p::PeerId::random();
  // One circuit runs through the relay just learnt and is registered; the other runs through a
  // peer that never announced itself and is skipped with a log line. The desktop is still counted.
  handle(announcement({{"role", "desktop"}, {"peer_id", id(peer)}, {"multiaddr", circuit},
                       {"multiaddr", "/ip4/203.0.113.3/tcp/1/p2p/" + id(stranger) + "/p2p-circuit"}}));
  EXPECT_EQ(registered, std::vector<std::string>{id(peer) + " " + circuit});
  EXPECT_EQ(log.lines_with("Skipping discovered address via untrusted relay").size(), 1u);
  EXPECT_EQ(peers_discovered(), 2u);
  std::lock_guard lock(network_status->mutex);
  // The same total is kept in the network status as well, and both records must agree.
  EXPECT_EQ(network_status->record.nostr_peers_discovered, 2u);
}

TEST_F(LiveAnnouncementsTest, LetheNodesEnterTheRegistryOnlyWithValidShards) {
  struct Case {
    const char* bits;
    bool prefix;
    bool registered;
  };
  // In order: 8 bits without a prefix is refused, 0 bits needs none, 6 bits does not go with the
  // prefix "0a", and 8 bits matches its one byte.
  const Case cases[] = {{"8", false, false}, {"0", false, true}, {"6", true, false}, {"8", true, true}};
  for (const auto& c : cases) {
    const auto peer = p2p::PeerId::random();
    std::vector<NostrTag> tags = {{"role", "lethe"}, {"peer_id", id(peer)}, {"shard_bits", c.bits},
                                  {"multiaddr", "/ip4/203.0.113.4/tcp/1"}};
    if (c.prefix) tags.push_back({"shard_prefix", "0a"});
    handle(announcement(tags));
    bool found = false;
    std::int64_t announced_at = 0;
    // The registry is reached only inside the callback, so the answers are copied out to locals
    // and checked afterwards.
    sets.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
      found = registry.contains(peer);
      announced_at = registry.announced_at(peer);
    });
    EXPECT_EQ(found, c.registered) << c.bits;
    if (found) {
      EXPECT_EQ(announced_at, unix_now) << "the identify purge spares it from now on";
    }
    // Invalid shards keep a peer out of the registry only; its address is registered in all four
    // cases.
    EXPECT_EQ(registered.back(), id(peer) + " /ip4/203.0.113.4/tcp/1");
  }
  EXPECT_EQ(log.lines_with("(role=unknown)").size(), 4u);
}

TEST_F(LiveAnnouncementsTest, NervesAreCheckedOnceAndListed) {
  const auto nerve = p2p::PeerId::random();
  // The fake health check looks the URL up exactly as given, so this passes only if both trailing
  // slashes survive up to the check, the file and the URL set.
  alive.insert("http://nerve.example:8080//");
  const std::vector<NostrTag> tags = {{"role", "nerve"}, {"peer_id", id(nerve)}, {"api_url", "http://nerve.example:8080//"},
                                      {"multiaddr", "/ip4/203.0.113.5/tcp/1"}, {"media_count", "4"}};
  handle(announcement(tags));
  EXPECT_EQ(file(kNerveNodesFile), "http://nerve.example:8080//");
  {
    std::lock_guard lock(sets.nerve_urls->mutex);
    EXPECT_TRUE(sets.nerve_urls->urls.contains("http://nerve.example:8080//"));
  }
  handle(announcement(tags));
  EXPECT_EQ(health_asked.size(), 1u) << "a URL in the file is not checked again";
  const auto listed = sets.nerve_peers->snapshot();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].media_count, 4u);
  EXPECT_EQ(sets.nerve_peer_ids->snapshot(), std::vector<p2p::PeerId>{nerve});
  // The repeat is not checked again and adds no second entry, yet it is reported again with the
  // unchanged count of 1.
  EXPECT_EQ(events_named("nerve-discovered"), (std::vector<std::string>{"1", "1"}));
}

TEST_F(LiveAnnouncementsTest, ANerveWithoutUrlIsScannedAndItsWebSocketPortDialable) {
  const auto nerve = p2p::PeerId::random();
  // The first port found becomes the HTTP URL in the file, the second the /ws address that is
  // registered.
  scans["nerve.example"] = {30100, 30101};
  alive.insert("http://nerve.example:30100");
  handle(announcement({{"role", "nerve"}, {"peer_id", id(nerve)}, {"provider_hostname", "nerve.example"},
                       {"public_ip", "203.0.113.7"}, {"multiaddr", "/ip4/203.0.113.7/tcp/1"}}));
  EXPECT_EQ(scanned, std::vector<std::string>{"nerve.example"});
  EXPECT_EQ(file(kNerveNodesFile), "http://nerve.example:30100");
  EXPECT_EQ(registered.back(), id(nerve) + " /ip4/203.0.113.7/tcp/30101/ws/p2p/" + id(nerve));
}

TEST_F(LiveAnnouncementsTest, HostsWithPortRangesAreProbedAndOnlyBootstrapsSaved) {
  const auto relay = p2p::PeerId::random();
  const auto boot = p2p::PeerId::random();
  probes["relay.example"] = {*p2p::Multiaddr::parse("/ip4/203.0.113.8/tcp/30001/p2p/" + id(relay))};
  probes["boot.example"] = {*p2p::Multiaddr::parse("/ip4/203.0.113.9/tcp/30002/p2p/" + id(boot)),
                            *p2p::Multiaddr::parse("/ip4/203.0.113.9/tcp/30003/p2p/" + id(boot))};
  // The only address given is private, so dialable ones have to come from probing the host over
  // its port range.
  handle(announcement({{"role", "relay"}, {"peer_id", id(relay)}, {"provider_hostname", "relay.example"},
                       {"port_range", "30000-32767"}, {"multiaddr", "/ip4/10.0.0.1/tcp/1"}}));
  handle(announcement({{"role", "bootstrap"}, {"peer_id", id(boot)}, {"provider_hostname", "boot.example"},
                       {"port_range", "30000-32767"}, {"multiaddr", "/ip4/10.0.0.1/tcp/1"}}));
  handle(announcement({{"role", "bootstrap"}, {"peer_id", id(boot)}, {"provider_hostname", "boot.example"},
                       {"port_range", "30000-32767"}, {"multiaddr", "/ip4/10.0.0.1/tcp/1"}}));
  // The repeated announcement also spawns a task; it is turned away before probe_node is called,
  // which is why three tasks give two probes.
  ASSERT_EQ(spawned.size(), 3u);
  run_spawned();
  EXPECT_EQ(probed, (std::vector<std::string>{"relay.example", "boot.example"})) << "a host once in 10 minutes";
  // One address found for the relay and two for the bootstrap make three dials.
  EXPECT_EQ(dials.size(), 3u);
  // Of the bootstrap's two addresses only the first is written, and the relay's is not written at
  // all.
  EXPECT_EQ(file(kBootstrapNodesFile), "/ip4/203.0.113.9/tcp/30002/p2p/" + id(boot));
}

TEST_F(LiveAnnouncementsTest, TheProbesOfOneAuthorAreCountedTogether) {
  // Each probe costs the eight ports an address may be asked: one author's hour, whatever host
  // its next announcement names.
  const std::pair<const char*, const char*> announced[] = {
      {"author-a", "one.example"}, {"author-a", "two.example"}, {"author-b", "three.example"}};
  for (const auto& [author, host] : announced) {
    auto event = announcement({{"role", "bootstrap"}, {"peer_id", id(p2p::PeerId::random())},
                               {"provider_hostname", host}, {"port_range", "30000-32767"},
                               {"multiaddr", "/ip4/10.0.0.1/tcp/1"}});
    // The fixture gives each announcement an author of its own, so the shared one has to be set by
    // hand.
    event.pubkey = author;
    handle(event);
    // Run within the loop so that the first probe is charged before the next announcement is
    // handled. author-a has then used up its share on one.example and two.example is not probed,
    // while author-b still has its own.
    run_spawned();
  }
  EXPECT_EQ(probed, (std::vector<std::string>{"one.example", "three.example"}));
}

TEST_F(LiveAnnouncementsTest, OtherNotificationsAreLetThrough) {
  // A notification that carries no event must finish without emitting anything to the interface.
  TaskDriver task(timers, p2p::boxed(handle(RelayNotification{notification::Shutdown{}})));
  EXPECT_TRUE(task.done());
  EXPECT_TRUE(events.events.empty());
}

}  // namespace
}  // namespace corvetail::app::nostr
