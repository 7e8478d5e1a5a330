/*
 * Exercises the identify behaviour without a swarm or network. Tests call the hooks a swarm would
 * call, in the same order, then poll until nothing is left and inspect the commands that came out.
 * Since commands queue up, a test drains them after its setup so that later checks see just the
 * effects of the step in question. Peer records are injected as handler events, which stands in
 * for a real exchange.
 */
#include "p2p/protocols/identify/identify_behaviour.hpp"

#include <gtest/gtest.h>

#include "../../core/log_capture.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/identity/keypair.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::identify {
namespace {

using Command = Behaviour::Command;

// Member order matters: behaviour is built from own_key and timers, peer from peer_key, and cx
// from waker, so each source is declared ahead of its user. Tests with their own configuration
// assign a new behaviour, which also discards known connections and listen addresses.
class IdentifyBehaviourTest : public ::testing::Test {
 protected:
  PublicKey own_key = Keypair::generate_ed25519().public_key();
  PublicKey peer_key = Keypair::generate_ed25519().public_key();
  PeerId peer = PeerId::from_public_key(peer_key);
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  std::unique_ptr<Behaviour> behaviour = make(Config("/crvt3/1.0.0", own_key));
  CountingWaker waker;
  Context cx = waker.context();

  std::unique_ptr<Behaviour> make(Config config) { return std::make_unique<Behaviour>(std::move(config), timers); }

  // Takes one command per poll until the behaviour reports pending, keeping their order. Tests
  // also call it just to throw away what the setup produced.
  std::vector<Command> drain() {
    std::vector<Command> out;
    for (;;) {
      auto polled = behaviour->poll(cx);
      if (polled.is_pending()) return out;
      out.push_back(polled.take());
    }
  }
  // Picks out the commands of one kind. The result points into the given vector, which therefore
  // has to outlive it, so tests store drain() in a variable first.
  template <class T>
  static std::vector<const T*> only(const std::vector<Command>& commands) {
    std::vector<const T*> out;
    for (const auto& command : commands) {
      if (auto* c = std::get_if<T>(&command.value)) out.push_back(c);
    }
    return out;
  }
  // The deleted overload catches temporaries, so a call such as only<T>(drain()) does not compile.
  template <class T>
  static std::vector<const T*> only(std::vector<Command>&&) = delete;  // the pointers would dangle
  // Copies the addresses out, which is why it can be called directly on drain().
  static std::vector<Multiaddr> candidates(const std::vector<Command>& commands) {
    std::vector<Multiaddr> out;
    for (auto* c : only<Command::ExternalAddrCandidate>(commands)) out.push_back(c->address);
    return out;
  }

  // Follows the swarm's sequence: the behaviour is asked for a handler first and told about the
  // established connection second. A failed ASSERT here leaves this helper but does not stop the
  // calling test.
  void connect(const PeerId& who, ConnectionId id, const Multiaddr& dialled, PortUse port_use = PortUse::Reuse) {
    ASSERT_TRUE(behaviour->handle_established_outbound_connection(id, who, dialled, Endpoint::Dialer, port_use));
    ConnectedPoint endpoint(ConnectedPoint::Dialer{dialled, Endpoint::Dialer, port_use});
    std::vector<Multiaddr> failed;
    behaviour->on_swarm_event(FromSwarm(FromSwarm::ConnectionEstablished{who, id, endpoint, failed, 0}));
  }
  // The remaining count is the number of connections still open to that peer. With 0 the behaviour
  // forgets what it knew about the peer's sibling mark.
  void disconnect(const PeerId& who, ConnectionId id, std::size_t remaining) {
    ConnectedPoint endpoint(ConnectedPoint::Dialer{addr("/ip4/10.0.0.2/tcp/1"), Endpoint::Dialer, PortUse::Reuse});
    behaviour->on_swarm_event(FromSwarm(FromSwarm::ConnectionClosed{who, id, endpoint, nullptr, remaining}));
  }
  void listen_on(const Multiaddr& address) {
    behaviour->on_swarm_event(FromSwarm(FromSwarm::NewListenAddr{ListenerId{1}, address}));
  }
  // The record carries peer_key, so it fits the peer under whose id identified() delivers it. The
  // first argument lists where that peer says it listens, the second is the address at which it
  // sees this node.
  Info record(std::vector<Multiaddr> listen, Multiaddr observed) {
    return Info{peer_key, "/crvt3/1.0.0", "peer", std::move(listen), {}, std::move(observed)};
  }
  void identified(ConnectionId id, Info info) {
    behaviour->on_connection_handler_event(peer, id, RecordArrived{std::move(info)});
  }
};

TEST_F(IdentifyBehaviourTest, AddressesNamingAnotherPeerAreDroppedFromEventAndCache) {
  connect(peer, ConnectionId{1}, addr("/ip4/10.0.0.2/tcp/4001"));
  // Three forms are covered: an address ending in someone else's id, one ending in the sender's
  // own id and one with no id. The first is dropped and the other two are kept.
  Multiaddr foreign = addr("/ip4/10.0.0.3/tcp/4001").with(proto::P2p{PeerId::random()});
  Multiaddr own_named = addr("/ip4/10.0.0.4/tcp/4001").with(proto::P2p{peer});
  Multiaddr plain = addr("/ip4/10.0.0.5/tcp/4001");
  identified(ConnectionId{1}, record({foreign, own_named, plain}, Multiaddr()));

  auto commands = drain();
  auto events = only<Command::GenerateEvent>(commands);
  ASSERT_EQ(events.size(), 1u);
  const auto& info = std::get<PeerIdentified>(events[0]->event).info;
  EXPECT_EQ(info.listen_addrs, (std::vector<Multiaddr>{own_named, plain}));
  EXPECT_EQ(only<Command::PeerExternalAddr>(commands).size(), 2u);

  // Asking for a pending dial to the peer returns the cached addresses, which makes the cache
  // visible without a real dial.
  auto cached = behaviour->handle_pending_outbound_connection(ConnectionId{9}, peer, {}, Endpoint::Dialer).value();
  EXPECT_EQ(cached.size(), 2u);
  for (const auto& address : cached) EXPECT_EQ(address.to_string().find("10.0.0.3"), std::string::npos);
  // The cache stores addresses with the peer id attached, so the plain one is found in its
  // extended form and exactly once.
  EXPECT_EQ(std::count(cached.begin(), cached.end(), plain.with(proto::P2p{peer})), 1);
}

TEST_F(IdentifyBehaviourTest, ObservedAddressIsReportedOnceUntilItChanges) {
  testing::LogCapture log;
  connect(peer, ConnectionId{1}, addr("/ip4/10.0.0.2/tcp/4001"));
  identified(ConnectionId{1}, record({}, addr("/ip4/198.51.100.1/tcp/5000")));
  // The same address on the same connection a second time must not yield another candidate. The
  // first sighting is not a change either, so nothing is logged up to here.
  identified(ConnectionId{1}, record({}, addr("/ip4/198.51.100.1/tcp/5000")));
  EXPECT_EQ(candidates(drain()), std::vector<Multiaddr>{addr("/ip4/198.51.100.1/tcp/5000")});
  EXPECT_TRUE(log.lines_with("Our observed address").empty());

  // A different address on the same connection gives a new candidate and one log line with the old
  // and the new value.
  identified(ConnectionId{1}, record({}, addr("/ip4/198.51.100.2/tcp/5000")));
  EXPECT_EQ(candidates(drain()), std::vector<Multiaddr>{addr("/ip4/198.51.100.2/tcp/5000")});
  auto lines = log.lines_with("Our observed address on connection 1 changed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("old_address=/ip4/198.51.100.1/tcp/5000"), std::string::npos);
  EXPECT_NE(lines[0].find("new_address=/ip4/198.51.100.2/tcp/5000"), std::string::npos);
}

TEST_F(IdentifyBehaviourTest, ObservedDialPortIsTranslatedToTheListeningPorts) {
  struct Case {
    const char* name;
    std::vector<const char*> listen;
    const char* expected;
  };
  const Case cases[] = {
      {"two TCP listeners merge into one candidate",
       {"/ip4/192.168.1.5/tcp/4001", "/ip4/127.0.0.1/tcp/4001", "/ip4/192.168.1.5/udp/4001/quic-v1"},
       "/ip4/203.0.113.5/tcp/4001"},
      {"no TCP listener: the observed address itself", {"/ip4/192.168.1.5/udp/4001/quic-v1"}, "/ip4/203.0.113.5/tcp/53211"},
  };
  for (const auto& c : cases) {
    // A fresh behaviour per case keeps the previous case's listeners out of the translation.
    behaviour = make(Config("/crvt3/1.0.0", own_key));
    for (const char* listen : c.listen) listen_on(addr(listen));
    // PortUse::New is what triggers the translation; the default of connect() is Reuse.
    connect(peer, ConnectionId{1}, addr("/ip4/203.0.113.9/tcp/4001"), PortUse::New);
    (void)drain();
    identified(ConnectionId{1}, record({}, addr("/ip4/203.0.113.5/tcp/53211")));
    EXPECT_EQ(candidates(drain()), std::vector<Multiaddr>{addr(c.expected)}) << c.name;
  }
}

TEST(IdentifyObservedTranslation, MatchesTransportShapes) {
  std::unordered_set<Multiaddr> listen = {Multiaddr::parse("/ip4/10.0.0.1/udp/4001/quic-v1").value(),
                                          Multiaddr::parse("/ip4/10.0.0.1/udp/4002/quic").value(),
                                          Multiaddr::parse("/ip4/10.0.0.1/tcp/4003").value()};
  // Just the quic-v1 listener has the same shape as the observed address, so port 6000 becomes
  // 4001. The older quic form and the TCP listener contribute nothing.
  auto translated = translate_observed_address(listen, Multiaddr::parse("/ip4/203.0.113.5/udp/6000/quic-v1").value());
  EXPECT_EQ(translated, std::vector<Multiaddr>{Multiaddr::parse("/ip4/203.0.113.5/udp/4001/quic-v1").value()});
}

TEST_F(IdentifyBehaviourTest, SiblingMarksRenewAnnouncedAddressesOnlyWithAFilter) {
  Config filtered("/crvt3/1.0.0", own_key);
  // Addresses are announced to siblings alone, so the peer gets none until it is marked.
  filtered.address_filter = [](const Multiaddr&, const FilterContext& context) { return context.sibling; };
  behaviour = make(std::move(filtered));
  listen_on(addr("/ip4/192.168.1.5/tcp/4001"));
  connect(peer, ConnectionId{1}, addr("/ip4/10.0.0.2/tcp/4001"));
  (void)drain();

  behaviour->mark_sibling_peer(peer, true);
  auto commands = drain();
  auto notices = only<Command::NotifyHandler>(commands);
  ASSERT_EQ(notices.size(), 2u);
  // The new address set must reach the handler before the push request, otherwise the push would
  // carry the old addresses.
  ASSERT_TRUE(std::holds_alternative<ReplaceAddresses>(notices[0]->event));
  EXPECT_EQ(std::get<ReplaceAddresses>(notices[0]->event).addresses, AddressSet{addr("/ip4/192.168.1.5/tcp/4001")});
  EXPECT_TRUE(std::holds_alternative<PushNow>(notices[1]->event));

  // Setting a mark that is already set queues nothing.
  behaviour->mark_sibling_peer(peer, true);
  EXPECT_TRUE(drain().empty());

  disconnect(peer, ConnectionId{1}, 0);
  connect(peer, ConnectionId{2}, addr("/ip4/10.0.0.2/tcp/4001"));
  (void)drain();
  behaviour->mark_sibling_peer(peer, true);  // forgotten with the last connection: marks again
  auto remarked = drain();
  EXPECT_EQ(only<Command::NotifyHandler>(remarked).size(), 2u);

  behaviour->mark_sibling_peer(peer, false);
  auto unmarked_commands = drain();
  auto unmarked = only<Command::NotifyHandler>(unmarked_commands);
  // Removing the mark replaces the set with an empty one but requests no push, in contrast to
  // setting it.
  ASSERT_EQ(unmarked.size(), 1u);
  EXPECT_TRUE(std::get<ReplaceAddresses>(unmarked[0]->event).addresses.empty());
}

TEST_F(IdentifyBehaviourTest, FilterSeesTheConnectionItAnnouncesOn) {
  std::vector<FilterContext> seen;
  Config filtered("/crvt3/1.0.0", own_key);
  // Records each context the filter is given and withholds addresses from relayed connections.
  filtered.address_filter = [&](const Multiaddr&, const FilterContext& context) {
    seen.push_back(context);
    return !context.relayed;
  };
  behaviour = make(std::move(filtered));
  listen_on(addr("/ip4/192.168.1.5/tcp/4001"));

  // The circuit part sits in the local address of the inbound connection, and that is what makes
  // the connection count as relayed.
  Multiaddr circuit = addr("/ip4/203.0.113.1/tcp/4001").with(proto::P2p{PeerId::random()}).with(proto::P2pCircuit{});
  auto relayed = behaviour->handle_established_inbound_connection(ConnectionId{1}, peer, circuit,
                                                                  addr("/ip4/10.0.0.2/tcp/7"));
  ASSERT_TRUE(relayed);
  EXPECT_TRUE(relayed->build_record().listen_addrs.empty());
  // One listen address leads to one filter call, with the handler created and its record built by
  // this point.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].remote_address, addr("/ip4/10.0.0.2/tcp/7"));
  EXPECT_FALSE(seen[0].sibling);

  auto direct = behaviour->handle_established_outbound_connection(
      ConnectionId{2}, peer, addr("/ip4/10.0.0.2/tcp/4001").with(proto::P2p{peer}), Endpoint::Dialer, PortUse::Reuse);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->build_record().listen_addrs, std::vector<Multiaddr>{addr("/ip4/192.168.1.5/tcp/4001")});
  // The second connection causes a filter call of its own, so the verdict for the relayed one is
  // not reused.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].remote_address, addr("/ip4/10.0.0.2/tcp/4001"));  // without the /p2p ending
  EXPECT_FALSE(seen[1].relayed);
}

TEST_F(IdentifyBehaviourTest, SiblingMarkWithoutFilterChangesNothingVisible) {
  connect(peer, ConnectionId{1}, addr("/ip4/10.0.0.2/tcp/4001"));
  (void)drain();
  // Without a filter the announced addresses do not depend on the mark, so there is nothing to
  // renew.
  behaviour->mark_sibling_peer(peer, true);
  EXPECT_TRUE(drain().empty());
}

TEST_F(IdentifyBehaviourTest, NewListenAddressRenewsEveryConnectionWithoutPushing) {
  PeerId other = PeerId::random();
  // Two connections to one peer and one to another must give three notices, one per connection
  // rather than one per peer.
  connect(peer, ConnectionId{1}, addr("/ip4/10.0.0.2/tcp/4001"));
  connect(peer, ConnectionId{2}, addr("/ip4/10.0.0.2/tcp/4002"));
  connect(other, ConnectionId{3}, addr("/ip4/10.0.0.3/tcp/4001"));
  (void)drain();
  listen_on(addr("/ip4/192.168.1.5/tcp/4001"));
  auto commands = drain();
  auto notices = only<Command::NotifyHandler>(commands);
  ASSERT_EQ(notices.size(), 3u);
  for (auto* notice : notices) {
    ASSERT_TRUE(std::holds_alternative<ReplaceAddresses>(notice->event));
    // The notice names its connection because a filter can decide differently for each of them.
    EXPECT_TRUE(notice->handler.connection.has_value());
  }
  listen_on(addr("/ip4/192.168.1.5/tcp/4001"));  // already known
  EXPECT_TRUE(drain().empty());
}

TEST_F(IdentifyBehaviourTest, PushIdentityReachesOnlyConnectedPeers) {
  testing::LogCapture log;
  connect(peer, ConnectionId{1}, addr("/ip4/10.0.0.2/tcp/4001"));
  (void)drain();
  // The second peer has no connection, so it costs a log line and produces no command.
  std::vector<PeerId> peers = {peer, PeerId::random()};
  behaviour->push_identity(peers);
  auto commands = drain();
  auto notices = only<Command::NotifyHandler>(commands);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]->peer_id, peer);
  // Unlike an address replacement, a push is not tied to a particular connection of the peer.
  EXPECT_FALSE(notices[0]->handler.connection.has_value());
  EXPECT_TRUE(std::holds_alternative<PushNow>(notices[0]->event));
  EXPECT_EQ(log.lines_with("Not pushing to peer because we are not connected").size(), 1u);
}

TEST_F(IdentifyBehaviourTest, HandlerReportsBecomeEventsInOrder) {
  // Connection 4 was never announced to the behaviour, so turning handler reports into events does
  // not depend on a known connection.
  behaviour->on_connection_handler_event(peer, ConnectionId{4}, AnswerSent{});
  behaviour->on_connection_handler_event(peer, ConnectionId{4}, ExchangeFailed{IdentifyFailure::timed_out()});
  auto commands = drain();
  auto events = only<Command::GenerateEvent>(commands);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<IdentityAnswered>(events[0]->event));
  EXPECT_TRUE(std::holds_alternative<IdentifyFailed>(events[1]->event));
}

}  // namespace
}  // namespace corvetail::p2p::identify
