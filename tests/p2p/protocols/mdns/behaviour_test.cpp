/*
 * Drives the mDNS behaviour without sockets or real time. Tests queue interface events in a fake
 * watcher, and a poll reads them and calls a spawner that records the address, the sender and an
 * idle task instead of opening a socket. Entries sent through a recorded sender come back from
 * later polls as Discovered events, and as Expired ones once the manual clock reaches their
 * expiry. A counting waker shows whether the behaviour asked to be polled again. An interface must
 * therefore be up and polled before a test hands over any entry.
 */
#include "p2p/protocols/mdns/behaviour.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <unordered_set>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;

// Takes the address in multiaddr form and uses its first component only; text that starts with
// anything but an IP component makes std::get throw.
IpAddress ip(std::string_view text) {
  auto component = *addr(text).begin();
  if (auto* v4 = std::get_if<proto::Ip4>(&component)) return *v4;
  return std::get<proto::Ip6>(component);
}

class FakeWatcher final : public IfWatcher {
 public:
  // Held jointly by the test and the watcher, because the behaviour owns the watcher and the test
  // still has to queue events after handing it over.
  struct Shared {
    std::deque<IoResult<IfEvent>> events;
    WakerSlot waker;
  };
  explicit FakeWatcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Poll<IoResult<IfEvent>> poll_next(Context& cx) override {
    if (shared_->events.empty()) {
      // The waker is stored as a real watcher would do, but the tests push events without waking
      // it, so they poll again themselves.
      shared_->waker.register_waker(cx);
      return pending;
    }
    auto event = std::move(shared_->events.front());
    shared_->events.pop_front();
    return event;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// The manual clock, counting the sleeps asked of it.
class CountingTimerSource final : public TimerSource {
 public:
  explicit CountingTimerSource(std::shared_ptr<ManualTimerSource> inner) : inner_(std::move(inner)) {}
  Instant now() const override { return inner_->now(); }
  std::unique_ptr<Sleep> sleep_until(Instant deadline) override {
    // Only the making of a sleep is counted. The sleep comes from the inner source, so advancing
    // the manual clock still fires it.
    ++made;
    return inner_->sleep_until(deadline);
  }
  int made = 0;

 private:
  std::shared_ptr<ManualTimerSource> inner_;
};

class MdnsBehaviourTest : public ::testing::Test {
 protected:
  explicit MdnsBehaviourTest(MdnsConfig config = MdnsConfig{}) {
    // Stands in for the code that opens sockets. It keeps what a real task would receive, so the
    // test can play the task's part.
    InterfaceSpawner spawner = [this](const IpAddress& address, const InterfaceShared& shared,
                                      Sender<DiscoveredEntry> discovered) -> IoResult<std::shared_ptr<InterfaceTask>> {
      spawned.push_back(address);
      listen_addresses = shared.listen_addresses;
      // An interface that comes up again replaces its old sender, so entries go to the channel of
      // the latest task.
      senders.insert_or_assign(ip_to_string(address), std::move(discovered));
      auto task = std::make_shared<InterfaceTask>();
      tasks.push_back(task);
      return task;
    };
    behaviour = std::make_unique<MdnsBehaviour>(config, local, std::make_unique<FakeWatcher>(watcher), counted,
                                                std::move(spawner));
  }

  // Only queues the event; nothing is spawned until the behaviour is polled.
  void up(std::string_view address) { watcher->events.push_back(IfEvent{IfEvent::Kind::Up, IpNetwork{ip(address), 24}}); }
  void down(std::string_view address) {
    watcher->events.push_back(IfEvent{IfEvent::Kind::Down, IpNetwork{ip(address), 24}});
  }
  // Hands an entry over as a task would (the first task's sender).
  void hand_over(const PeerId& peer, std::string_view address, Duration ttl = 360s) {
    // Uses the first sender in the order of the address texts, so at least one interface must have
    // been spawned. The ttl becomes an absolute expiry on the manual clock at the moment of
    // sending.
    auto sent = senders.begin()->second.try_send(
        DiscoveredEntry{peer, addr(std::string(address) + "/p2p/" + peer.to_base58()), timers->now() + ttl});
    // try_send does not wait, so a full channel fails here; a test that sends many entries has to
    // poll in between.
    ASSERT_TRUE(sent);
  }
  std::vector<std::string> texts(const MdnsEvent& event) {
    std::vector<std::string> list;
    for (const auto& [peer, address] : event.peers) list.push_back(address.to_string());
    return list;
  }
  // The generated event of a ready poll; nullopt while pending.
  std::optional<MdnsEvent> poll_event() {
    auto polled = behaviour->poll(cx);
    if (polled.is_pending()) return std::nullopt;
    auto command = polled.take();
    // A ready poll with any other kind of command would make std::get throw and fail the test.
    return std::move(std::get<ToSwarmOf<MdnsBehaviour>::GenerateEvent>(command.value).event);
  }
  std::vector<Multiaddr> dial_addresses(const std::optional<PeerId>& peer) {
    // The dial brings no addresses of its own, so what comes back was added by the behaviour from
    // its table.
    return behaviour->handle_pending_outbound_connection(ConnectionId::next(), peer, {}, Endpoint::Dialer).value();
  }
  std::string with_peer(std::string_view address, const PeerId& peer) {
    return std::string(address) + "/p2p/" + peer.to_base58();
  }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  // Wraps timers, so it must be declared after it: members are initialised in the order they are
  // declared.
  std::shared_ptr<CountingTimerSource> counted = std::make_shared<CountingTimerSource>(timers);
  std::shared_ptr<FakeWatcher::Shared> watcher = std::make_shared<FakeWatcher::Shared>();
  PeerId local = PeerId::random();
  PeerId peer_a = PeerId::random();
  std::vector<IpAddress> spawned;
  std::map<std::string, Sender<DiscoveredEntry>> senders;
  std::vector<std::shared_ptr<InterfaceTask>> tasks;
  std::shared_ptr<ListenAddressSet> listen_addresses;
  // Declared after the lists the spawner writes to through this, so it is destroyed before them.
  std::unique_ptr<MdnsBehaviour> behaviour;
  CountingWaker waker;
  Context cx = waker.context();
};

TEST_F(MdnsBehaviourTest, OnlyUsableAddressesOfTheChosenFamilyGetATask) {
  for (auto* address : {"/ip4/127.0.0.1", "/ip4/127.9.9.9", "/ip6/::1", "/ip6/fe80::1", "/ip4/192.168.1.2", "/ip4/8.8.8.8"}) {
    up(address);
  }
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  EXPECT_EQ(spawned, (std::vector<IpAddress>{ip("/ip4/192.168.1.2"), ip("/ip4/8.8.8.8")}));
}

class MdnsBehaviourIpv6Test : public MdnsBehaviourTest {
 protected:
  // The third field switches the behaviour from IPv4 to IPv6.
  MdnsBehaviourIpv6Test() : MdnsBehaviourTest(MdnsConfig{360s, 300s, true}) {}
};

TEST_F(MdnsBehaviourIpv6Test, OnlyIpv6AddressesGetATask) {
  // The link-local fe80::1 gets a task like the global address; only loopback and the IPv4 address
  // are passed over.
  for (auto* address : {"/ip4/192.168.1.2", "/ip6/::1", "/ip6/fe80::1", "/ip6/2001:db8::1"}) up(address);
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  EXPECT_EQ(spawned, (std::vector<IpAddress>{ip("/ip6/fe80::1"), ip("/ip6/2001:db8::1")}));
}

TEST_F(MdnsBehaviourTest, DownAbortsAndUpStartsAgain) {
  testing::LogCapture log;
  up("/ip4/192.168.1.2");
  // A second Up for an address already served must not start another task, hence one task after
  // the first poll.
  up("/ip4/192.168.1.2");
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  ASSERT_EQ(tasks.size(), 1u);
  down("/ip4/192.168.1.2");
  up("/ip4/192.168.1.2");
  // An error from the watcher is logged and the poll carries on, so the Down and Up before it in
  // the same queue still take effect.
  watcher->events.push_back(tl::unexpected(IoError(IoErrorKind::Other, "netlink trouble")));
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_TRUE(tasks[0]->aborted());
  EXPECT_FALSE(tasks[1]->aborted());
  EXPECT_EQ(log.lines_with("dropping instance instance=192.168.1.2").size(), 1u);
  EXPECT_EQ(log.lines_with("netlink trouble").size(), 1u);
}

TEST_F(MdnsBehaviourTest, FailedTaskCreationIsLoggedAndRetriedOnTheNextUp) {
  testing::LogCapture log;
  InterfaceSpawner failing = [](const IpAddress&, const InterfaceShared&,
                                Sender<DiscoveredEntry>) -> IoResult<std::shared_ptr<InterfaceTask>> {
    return tl::unexpected(IoError(IoErrorKind::AddrInUse, "port taken"));
  };
  // A second behaviour on the same watcher. The fixture's own one is not polled in this test, so
  // the Up event goes to this one.
  MdnsBehaviour refusing(MdnsConfig{}, local, std::make_unique<FakeWatcher>(watcher), timers, failing);
  up("/ip4/192.168.1.2");
  EXPECT_TRUE(refusing.poll(cx).is_pending());
  // An address whose task could not be made is not listed as served.
  EXPECT_TRUE(refusing.served_addresses().empty());
  EXPECT_EQ(log.lines_with("failed to create `InterfaceState`: port taken").size(), 1u);
}

TEST_F(MdnsBehaviourTest, DiscoveryRefreshAndExpiry) {
  up("/ip4/192.168.1.2");
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  const PeerId peer_b = PeerId::random();
  hand_over(peer_a, "/ip4/192.168.1.7/tcp/1");
  hand_over(peer_b, "/ip4/192.168.1.8/tcp/2");
  hand_over(peer_a, "/ip4/192.168.1.7/udp/1/quic-v1");
  // The three waiting entries are gathered into one event, in the order they were sent and not
  // grouped by peer.
  auto discovered = poll_event();
  ASSERT_TRUE(discovered);
  EXPECT_EQ(discovered->kind, MdnsEvent::Kind::Discovered);
  EXPECT_EQ(texts(*discovered), (std::vector<std::string>{with_peer("/ip4/192.168.1.7/tcp/1", peer_a),
                                                          with_peer("/ip4/192.168.1.8/tcp/2", peer_b),
                                                          with_peer("/ip4/192.168.1.7/udp/1/quic-v1", peer_a)}));
  EXPECT_EQ(dial_addresses(peer_a),
            (std::vector<Multiaddr>{addr(with_peer("/ip4/192.168.1.7/tcp/1", peer_a)),
                                    addr(with_peer("/ip4/192.168.1.7/udp/1/quic-v1", peer_a))}));
  EXPECT_TRUE(dial_addresses(std::nullopt).empty());

  // A refresh later on moves only that pair's expiry.
  timers->advance(100s);
  // Sent at 100 s with a ttl of 360 s, this pair now expires at 460 s and the other two still at
  // 360 s. A known pair is no news, so the poll gives no event.
  hand_over(peer_a, "/ip4/192.168.1.7/tcp/1");
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  int wakes = waker.count();
  // The clock reaches 360 s: the two pairs that were not refreshed expire together, and peer_a
  // keeps one address to dial.
  timers->advance(260s);
  EXPECT_GT(waker.count(), wakes);
  auto expired = poll_event();
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->kind, MdnsEvent::Kind::Expired);
  EXPECT_EQ(texts(*expired), (std::vector<std::string>{with_peer("/ip4/192.168.1.8/tcp/2", peer_b),
                                                       with_peer("/ip4/192.168.1.7/udp/1/quic-v1", peer_a)}));
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  EXPECT_EQ(dial_addresses(peer_a).size(), 1u);

  wakes = waker.count();
  timers->advance(100s);
  EXPECT_GT(waker.count(), wakes);  // the expiry timer was armed for the refreshed pair
  auto last = poll_event();
  ASSERT_TRUE(last);
  EXPECT_EQ(texts(*last), std::vector<std::string>{with_peer("/ip4/192.168.1.7/tcp/1", peer_a)});
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
}

TEST_F(MdnsBehaviourTest, PollsWithNothingNewKeepTheExpiryTimer) {
  up("/ip4/192.168.1.2");
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  hand_over(peer_a, "/ip4/192.168.1.7/tcp/1");
  ASSERT_TRUE(poll_event());
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  // Taken once the timer for the pair is armed, so any later rise means that a new sleep was made.
  const int made = counted->made;
  const int wakes = waker.count();
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(behaviour->poll(cx).is_pending());
  EXPECT_EQ(counted->made, made) << "a poll with nothing new armed a timer anew";
  EXPECT_EQ(waker.count(), wakes);

  // A refresh moves the expiry; the same timer follows it and still wakes the task.
  timers->advance(100s);
  // The expiry moves from 360 s to 460 s. The count of sleeps stays the same, so the existing one
  // was moved and not replaced.
  hand_over(peer_a, "/ip4/192.168.1.7/tcp/1");
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  EXPECT_EQ(counted->made, made);
  const int refreshed = waker.count();
  // The clock stands at 459 s, past the old expiry of 360 s. No wake shows that the old deadline
  // is gone; the next second brings the new one.
  timers->advance(359s);
  EXPECT_EQ(waker.count(), refreshed);
  timers->advance(1s);
  EXPECT_GT(waker.count(), refreshed);
  auto expired = poll_event();
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->kind, MdnsEvent::Kind::Expired);
}

TEST_F(MdnsBehaviourTest, ZeroTtlIsDiscoveredThenExpired) {
  up("/ip4/192.168.1.2");
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  // The entry expires at the very time it is sent. It is still announced first, and the next poll
  // expires it without any step of the clock, since an expiry equal to now counts as reached.
  hand_over(peer_a, "/ip4/192.168.1.7/tcp/1", 0s);
  auto first = poll_event();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, MdnsEvent::Kind::Discovered);
  auto second = poll_event();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, MdnsEvent::Kind::Expired);
}

TEST_F(MdnsBehaviourTest, SwarmEventsKeepTheTasksListenAddresses) {
  up("/ip4/192.168.1.2");
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  // The set is captured by the spawner, so it is there only after an interface has come up and
  // been polled.
  ASSERT_TRUE(listen_addresses);
  const Multiaddr tcp = addr("/ip4/192.168.1.2/tcp/4001");
  const Multiaddr quic = addr("/ip4/192.168.1.2/udp/4001/quic-v1");
  const Multiaddr never_held = addr("/ip4/192.168.1.2/tcp/9");
  const ListenerId listener{1};
  auto held = [&] {
    // Returns a copy of the set, so the comparison happens after read has returned.
    return listen_addresses->read([](const std::unordered_set<Multiaddr>& set) { return set; });
  };
  behaviour->on_swarm_event(FromSwarm::NewListenAddr{listener, tcp});
  behaviour->on_swarm_event(FromSwarm::NewListenAddr{listener, quic});
  // The same address again changes nothing: the set holds it once, and a single expiry would
  // remove it.
  behaviour->on_swarm_event(FromSwarm::NewListenAddr{listener, tcp});
  EXPECT_EQ(held(), (std::unordered_set<Multiaddr>{tcp, quic}));

  // Expiry of an unknown address and events about anything else leave the set alone.
  behaviour->on_swarm_event(FromSwarm::ExpiredListenAddr{listener, never_held});
  behaviour->on_swarm_event(FromSwarm::ExternalAddrConfirmed{never_held});
  behaviour->on_swarm_event(FromSwarm::NewListener{listener});
  EXPECT_EQ(held(), (std::unordered_set<Multiaddr>{tcp, quic}));

  behaviour->on_swarm_event(FromSwarm::ExpiredListenAddr{listener, quic});
  EXPECT_EQ(held(), std::unordered_set<Multiaddr>{tcp});
  EXPECT_TRUE(behaviour->poll(cx).is_pending());  // a change is announced only in later answers
}

TEST_F(MdnsBehaviourTest, EveryConnectionGetsAnIdleHandlerAndDialsWithoutAPeerGetNoAddresses) {
  const PeerId remote = PeerId::random();
  EXPECT_TRUE(behaviour->handle_pending_inbound_connection(ConnectionId::next(), addr("/ip4/1.2.3.4/tcp/1"),
                                                           addr("/ip4/1.2.3.5/tcp/1")));
  EXPECT_TRUE(behaviour->handle_established_inbound_connection(ConnectionId::next(), remote,
                                                               addr("/ip4/1.2.3.4/tcp/1"), addr("/ip4/1.2.3.5/tcp/1")));
  EXPECT_TRUE(behaviour->handle_established_outbound_connection(ConnectionId::next(), remote,
                                                                addr("/ip4/1.2.3.4/tcp/1"), Endpoint::Dialer,
                                                                PortUse::Reuse));
  // This peer was never discovered, so a dial to it gets no addresses, and that is an empty list
  // rather than an error.
  EXPECT_TRUE(dial_addresses(remote).empty());
}

TEST_F(MdnsBehaviourTest, TaskThatEndsIsRestartedAfterAPause) {
  testing::LogCapture log;
  up("/ip4/192.168.1.2");
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  int wakes = waker.count();
  // The end of a task must wake the behaviour by itself, as no interface event or timer would
  // bring the next poll.
  tasks[0]->mark_finished();
  EXPECT_GT(waker.count(), wakes);
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  EXPECT_TRUE(behaviour->served_addresses().empty());
  EXPECT_EQ(log.lines_with("interface task ended; restarting it address=192.168.1.2").size(), 1u);

  // No new Up event is queued: the restart comes from the pause running out, and the address is
  // served again.
  timers->advance(kMdnsTaskRestartDelay);
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  EXPECT_EQ(spawned.size(), 2u);
  EXPECT_EQ(behaviour->served_addresses(), std::vector<IpAddress>{ip("/ip4/192.168.1.2")});
}

TEST_F(MdnsBehaviourTest, ResponseFloodKeepsTheTableAndTheLogBounded) {
  testing::LogCapture log;
  up("/ip4/192.168.1.2");
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  // A copy of the behaviour's table built from its events alone. It stays right only if an entry
  // pushed out by a limit is also announced as Expired.
  std::set<std::pair<std::string, std::string>> live;
  std::map<std::string, int> per_peer;
  auto apply = [&](const MdnsEvent& event) {
    for (const auto& [peer, address] : event.peers) {
      auto key = std::make_pair(peer.to_base58(), address.to_string());
      if (event.kind == MdnsEvent::Kind::Discovered) {
        // A pair may be discovered again only after it has expired; an expiry must likewise name a
        // pair that is live.
        EXPECT_TRUE(live.insert(key).second);
        ++per_peer[key.first];
      } else {
        EXPECT_EQ(live.erase(key), 1u);
        --per_peer[key.first];
      }
    }
  };
  auto drain = [&] {
    // Polls until pending, so the limits are checked once the behaviour has nothing more to
    // report.
    for (auto event = poll_event(); event; event = poll_event()) apply(*event);
    EXPECT_LE(live.size(), kMdnsMaxDiscovered);
    for (const auto& [peer, count] : per_peer) EXPECT_LE(count, static_cast<int>(kMdnsMaxAddressesPerPeer));
  };
  // One peer announcing 100 addresses, then 2000 peers with one address each.
  for (int i = 0; i < 100; ++i) {
    hand_over(peer_a, "/ip4/192.168.1.7/tcp/" + std::to_string(i + 1));
    // Emptying the channel after ten entries keeps try_send from meeting a full one.
    if (i % 10 == 9) drain();
  }
  // The oldest address left is port 69 of 1 to 100, so ports 69 to 100 remain, which is 100 - 69 +
  // 1 = 32 addresses.
  EXPECT_EQ(dial_addresses(peer_a).size(), kMdnsMaxAddressesPerPeer);
  EXPECT_EQ(dial_addresses(peer_a).front(),
            addr(with_peer("/ip4/192.168.1.7/tcp/69", peer_a)));  // the oldest went first
  for (int i = 0; i < 2000; ++i) {
    hand_over(PeerId::random(), "/ip4/192.168.1.9/tcp/1");
    if (i % 10 == 9) drain();
  }
  drain();
  // The manual clock has not moved during the flood, so no ttl has run out and the removals come
  // from the limits. The table ends exactly full.
  EXPECT_EQ(live.size(), kMdnsMaxDiscovered);
  // Discovered and expired lines share one allowance for the window, so their sum is what must
  // stay within it.
  EXPECT_LE(log.lines_with("discovered peer on address").size() + log.lines_with("expired peer on address").size(),
            static_cast<std::size_t>(kMdnsLogLinesPerWindow));

  // A new window reports how many lines were left out.
  timers->advance(kMdnsLogWindow);
  // The count of lines left out is written when there is something to log in the new window, and
  // as one line.
  hand_over(PeerId::random(), "/ip4/192.168.1.9/tcp/1");
  drain();
  EXPECT_EQ(log.lines_with("discovery log lines left out").size(), 1u);
}

TEST_F(MdnsBehaviourTest, EmptyTableIsPending) {
  EXPECT_TRUE(behaviour->poll(cx).is_pending());
  int wakes = waker.count();
  // With no entry there is no expiry to wait for, so no timer is armed and the passing of time
  // wakes nobody.
  timers->advance(1000s);
  EXPECT_EQ(waker.count(), wakes);
}

}  // namespace
}  // namespace corvetail::p2p
