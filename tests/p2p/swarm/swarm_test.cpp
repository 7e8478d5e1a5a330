// Swarms over the in-memory transport with Noise and yamux, each connection in a task of its
// own on one io_context, driven by hand.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "../core/log_capture.hpp"
#include "../transports/memory/peer_addressed_memory_transport.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/swarm/dial_with_addresses.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/connection_pipelines.hpp"
#include "test_behaviour.hpp"

namespace corvetail::p2p {
namespace {

using testing::Log;
using testing::PeerAddressedMemoryTransport;
using testing::TestBehaviour;
using TestSwarm = Swarm<TestBehaviour>;
using Event = TestSwarm::Event;
using Command = TestBehaviour::Command;

const char* kind_name(const Event& event) {
  static constexpr const char* kNames[] = {
      "Behaviour",         "ConnectionEstablished", "ConnectionClosed",  "IncomingConnection",
      "IncomingConnectionError", "OutgoingConnectionError", "NewListenAddr", "ExpiredListenAddr",
      "ListenerClosed",    "ListenerError",         "Dialing",           "ExternalAddrCandidate",
      "ExternalAddrConfirmed", "ExternalAddrExpired", "PeerExternalAddr"};
  return kNames[event.value.index()];
}

struct SwarmNode {
  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<TestSwarm> swarm;
  std::vector<Event> events;

  TestBehaviour& behaviour() { return swarm->behaviour(); }
  Log& log() { return behaviour().log; }
  /// The events of one kind seen so far.
  template <class T>
  std::vector<T*> all() {
    std::vector<T*> found;
    for (auto& event : events) {
      if (auto* e = event.template get<T>()) found.push_back(e);
    }
    return found;
  }
  template <class T>
  std::size_t count() {
    return all<T>().size();
  }
  /// The log lines that begin with `prefix`, in order.
  std::vector<std::string> lines(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : *log()) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }
};

class SwarmTest : public ::testing::Test {
 protected:
  std::unique_ptr<SwarmNode> node(const std::string& name, std::optional<ConnectionLimitsConfig> limits = std::nullopt) {
    auto n = std::make_unique<SwarmNode>();
    auto noise = noise::Config::create(n->keypair);
    EXPECT_TRUE(noise);
    auto transport = upgrade_pipeline(TransportBox<StreamBox, IoError>(std::make_unique<PeerAddressedMemoryTransport>(network_)),
                                      *noise, yamux::Config{});
    n->swarm = std::make_unique<TestSwarm>(std::move(transport), TestBehaviour(name, limits), n->id,
                                           SwarmConfig::with_runtime_executor(io_));
    nodes_.push_back(n.get());
    return n;
  }

  /// Runs the tasks and polls every swarm until `done` holds; false when it never did.
  template <class Done>
  bool pump(Done done) {
    for (int round = 0; round < 2000; ++round) {
      if (done()) return true;
      io_.restart();
      io_.poll();
      for (SwarmNode* n : nodes_) {
        for (;;) {
          auto event = n->swarm->poll(cx_);
          if (event.is_pending()) break;
          n->log()->push_back(std::string("event:") + kind_name(*event));
          n->events.push_back(event.take());
        }
      }
    }
    return done();
  }

  Multiaddr listen(SwarmNode& n) {
    EXPECT_TRUE(n.swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
    EXPECT_TRUE(pump([&] { return n.count<Event::NewListenAddr>() > 0; }));
    return n.all<Event::NewListenAddr>().back()->address;
  }

  /// a dials b at its listen address; both see the connection established.
  void connect(SwarmNode& a, SwarmNode& b, const Multiaddr& address, PeerCondition condition = PeerCondition::Always) {
    const std::size_t before_a = a.count<Event::ConnectionEstablished>();
    const std::size_t before_b = b.count<Event::ConnectionEstablished>();
    auto opts = dial_opts::DialOpts::peer(b.id, {address});
    opts.condition = condition;
    ASSERT_TRUE(a.swarm->dial(std::move(opts)));
    ASSERT_TRUE(pump([&] {
      return a.count<Event::ConnectionEstablished>() > before_a && b.count<Event::ConnectionEstablished>() > before_b;
    })) << ::testing::PrintToString(*a.log()) << "\n"
        << (a.events.empty() || !a.events.back().template get<Event::OutgoingConnectionError>()
                ? std::string()
                : a.events.back().template get<Event::OutgoingConnectionError>()->error.display());
  }

  std::shared_ptr<MemoryNetwork> network_ = std::make_shared<MemoryNetwork>();
  asio::io_context io_;
  CountingWaker waker_;
  Context cx_ = waker_.context();
  std::vector<SwarmNode*> nodes_;
};

TEST_F(SwarmTest, DialListenAcceptWithNotificationsBeforeEvents) {
  auto a = node("a"), b = node("b");
  const Multiaddr address = listen(*b);
  EXPECT_EQ(b->lines("notify:NewListen"), (std::vector<std::string>{"notify:NewListener", "notify:NewListenAddr"}));
  EXPECT_EQ(b->swarm->listeners(), std::vector<Multiaddr>{address});

  connect(*a, *b, address);
  auto* dialed = a->all<Event::ConnectionEstablished>().front();
  EXPECT_EQ(dialed->peer_id, b->id);
  EXPECT_EQ(dialed->num_established, 1u);
  ASSERT_TRUE(dialed->endpoint.dialer());
  EXPECT_TRUE(dialed->concurrent_dial_errors && dialed->concurrent_dial_errors->empty());
  EXPECT_EQ(a->behaviour().last_other_established, 0u);
  auto* accepted = b->all<Event::ConnectionEstablished>().front();
  EXPECT_EQ(accepted->peer_id, a->id);
  EXPECT_FALSE(accepted->concurrent_dial_errors);
  EXPECT_EQ(b->count<Event::IncomingConnection>(), 1u);

  for (SwarmNode* n : {a.get(), b.get()}) {
    auto lines = n->lines("notify:ConnectionEstablished");
    auto all = *n->log();
    auto notified = std::find(all.begin(), all.end(), "notify:ConnectionEstablished");
    auto queued = std::find(all.begin(), all.end(), "event:ConnectionEstablished");
    EXPECT_LT(notified, queued) << "the behaviour hears of the connection first";
  }
  EXPECT_TRUE(a->swarm->is_connected(b->id));

  // A second connection to the same peer counts the first.
  connect(*a, *b, address);
  EXPECT_EQ(a->all<Event::ConnectionEstablished>().back()->num_established, 2u);
  EXPECT_EQ(a->behaviour().last_other_established, 1u);
}

TEST_F(SwarmTest, PeerConditionsRefuseWithTheirTexts) {
  auto a = node("a"), b = node("b");
  const Multiaddr address = listen(*b);
  connect(*a, *b, address);

  struct Case {
    PeerCondition condition;
    const char* text;
  };
  const Case cases[] = {
      {PeerCondition::Disconnected,
       "Dial error: dial condition was configured to only happen when disconnected (`PeerCondition::Disconnected`), "
       "but node is already connected, thus cancelling new dial."},
      {PeerCondition::DisconnectedAndNotDialing,
       "Dial error: dial condition was configured to only happen when both disconnected "
       "(`PeerCondition::Disconnected`) and there is currently no ongoing dialing attempt "
       "(`PeerCondition::NotDialing`), but node is already connected or dial is in progress, thus cancelling new "
       "dial."},
  };
  for (const auto& c : cases) {
    auto opts = dial_opts::DialOpts::peer(b->id, {address});
    opts.condition = c.condition;
    const ConnectionId id = opts.connection_id;
    auto refused = a->swarm->dial(std::move(opts));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), c.text);
    EXPECT_EQ(a->behaviour().last_dial_failure, id) << "the behaviour is told with the dial's id";
  }
}

TEST_F(SwarmTest, SecondDialWhileDialingIsRefusedWithoutFailingTheFirst) {
  auto a = node("a"), b = node("b");
  const Multiaddr address = listen(*b);
  auto first = dial_opts::DialOpts::peer(b->id, {address});
  first.condition = PeerCondition::NotDialing;
  ASSERT_TRUE(a->swarm->dial(std::move(first)));
  auto second = dial_opts::DialOpts::peer(b->id, {address});
  second.condition = PeerCondition::NotDialing;
  auto refused = a->swarm->dial(std::move(second));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Dial error: dial condition was configured to only happen if there is currently no ongoing dialing "
            "attempt (`PeerCondition::NotDialing`), but a dial is in progress, thus cancelling new dial.");
  ASSERT_TRUE(pump([&] { return a->count<Event::ConnectionEstablished>() == 1; }));
  EXPECT_EQ(a->count<Event::OutgoingConnectionError>(), 0u);

  // Once established, NotDialing holds again.
  auto third = dial_opts::DialOpts::peer(b->id, {address});
  third.condition = PeerCondition::NotDialing;
  EXPECT_TRUE(a->swarm->dial(std::move(third)));
}

TEST_F(SwarmTest, DialsRefusedAtOnce) {
  testing::LogCapture capture;
  auto a = node("a"), b = node("b");
  const Multiaddr own = listen(*a);

  auto empty = a->swarm->dial(dial_opts::DialOpts::peer(b->id, {}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "Dial error: no addresses for peer.");

  // The swarm's own listen address and repeated addresses are never dialed.
  auto own_only = a->swarm->dial(dial_opts::DialOpts::peer(b->id, {own, own}));
  ASSERT_FALSE(own_only);
  EXPECT_EQ(own_only.error().debug(), "NoAddresses");

  // Addresses the behaviour proposes are dropped (and logged) unless the options ask for them.
  a->behaviour().proposed_addresses = {*Multiaddr::parse("/ip4/127.0.0.1/tcp/1"),
                                       *Multiaddr::parse("/ip4/127.0.0.1/tcp/2")};
  auto opts = dial_opts::DialOpts::peer(b->id, {});
  opts.extend_addresses_through_behaviour = false;
  EXPECT_FALSE(a->swarm->dial(std::move(opts)));
  EXPECT_EQ(capture.lines_with("discarded_addresses_count=2").size(), 1u);

  // The filter vetoes addresses before any is dialed.
  a->behaviour().proposed_addresses.clear();
  a->swarm->set_dial_address_filter([](const std::optional<PeerId>&, const Multiaddr&) { return false; });
  auto vetoed = a->swarm->dial(dial_opts::DialOpts::peer(b->id, {*Multiaddr::parse("/ip4/127.0.0.1/tcp/3")}));
  ASSERT_FALSE(vetoed);
  EXPECT_EQ(vetoed.error().display(), "Dial error: no addresses for peer.");
  EXPECT_EQ(capture.lines_with("dial address filter vetoed addresses").size(), 1u);
  EXPECT_EQ(a->lines("notify:DialFailure").size(), 4u);
  EXPECT_EQ(a->count<Event::OutgoingConnectionError>(), 0u) << "refused at once: the caller has the error";
}

TEST_F(SwarmTest, FailedDialsReportTheirErrors) {
  auto a = node("a"), b = node("b");
  const Multiaddr address = listen(*b);

  // Nobody listens there: every address fails in the transport.
  const Multiaddr nowhere = *Multiaddr::parse("/ip4/127.0.0.1/tcp/9");
  ASSERT_TRUE(a->swarm->dial(dial_opts::DialOpts::peer(b->id, {nowhere})));
  ASSERT_TRUE(pump([&] { return a->count<Event::OutgoingConnectionError>() == 1; }));
  auto* failed = a->all<Event::OutgoingConnectionError>().back();
  auto* transport = failed->error.get<DialError::Transport>();
  ASSERT_TRUE(transport);
  ASSERT_EQ(transport->errors.size(), 1u);
  EXPECT_EQ(failed->error.display().rfind("Failed to negotiate transport protocol(s): [(/ip4/127.0.0.1/tcp/9/p2p/", 0), 0u);

  // Someone else answers: the wrong peer.
  const PeerId expected = PeerId::random();
  ASSERT_TRUE(a->swarm->dial(dial_opts::DialOpts::peer(expected, {address})));
  ASSERT_TRUE(pump([&] { return a->count<Event::OutgoingConnectionError>() == 2; }));
  auto& wrong = a->all<Event::OutgoingConnectionError>().back()->error;
  ASSERT_TRUE(wrong.get<DialError::WrongPeerId>());
  EXPECT_EQ(wrong.get<DialError::WrongPeerId>()->obtained, b->id);
  EXPECT_EQ(wrong.display().rfind("Dial error: Unexpected peer ID " + b->id.to_base58() + " at Dialer { address: ", 0),
            0u);
  EXPECT_EQ(a->all<Event::OutgoingConnectionError>().back()->peer_id, expected);
  EXPECT_EQ(a->count<Event::ConnectionEstablished>(), 0u);
}

TEST_F(SwarmTest, PendingInboundLimitRefusesBeforeTheUpgrade) {
  auto a = node("a"), b = node("b", ConnectionLimitsConfig{0, {}, {}, {}, {}, {}});
  const Multiaddr address = listen(*b);
  ASSERT_TRUE(a->swarm->dial(dial_opts::DialOpts::peer(b->id, {address})));
  ASSERT_TRUE(pump([&] {
    return b->count<Event::IncomingConnectionError>() == 1 && a->count<Event::OutgoingConnectionError>() == 1;
  }));
  auto* refused = b->all<Event::IncomingConnectionError>().front();
  EXPECT_EQ(refused->error.display(), "Listen error: Denied: connection denied");
  ASSERT_TRUE(refused->error.get<ListenError::Denied>());
  EXPECT_EQ(refused->error.get<ListenError::Denied>()->cause.inner.message,
            "connection limit exceeded: at most 0 pending incoming connections are allowed");
  EXPECT_EQ(b->count<Event::IncomingConnection>(), 0u);
  EXPECT_EQ(b->lines("notify:ListenFailure").size(), 1u);
}

TEST_F(SwarmTest, EstablishedLimitsRefuseWithOneOutcomePerDial) {
  auto a = node("a", ConnectionLimitsConfig{{}, {}, {}, 1, {}, {}}), b = node("b");
  const Multiaddr address = listen(*b);
  connect(*a, *b, address);

  ASSERT_TRUE(a->swarm->dial(dial_opts::DialOpts::address(address)));
  ASSERT_TRUE(pump([&] { return a->count<Event::OutgoingConnectionError>() == 1; }));
  auto* refused = a->all<Event::OutgoingConnectionError>().front();
  EXPECT_EQ(refused->peer_id, b->id);
  ASSERT_TRUE(refused->error.get<DialError::Denied>());
  EXPECT_EQ(refused->error.display(), "Dial error");
  EXPECT_EQ(refused->error.get<DialError::Denied>()->cause.inner.message,
            "connection limit exceeded: at most 1 established outgoing connections are allowed");
  EXPECT_EQ(a->count<Event::ConnectionEstablished>(), 1u);
  EXPECT_EQ(a->lines("notify:DialFailure").size(), 1u);
  EXPECT_EQ(a->lines("notify:ConnectionEstablished").size(), 1u);
}

TEST_F(SwarmTest, PerPeerLimitRefusesAnInboundSecondConnection) {
  auto a = node("a"), b = node("b", ConnectionLimitsConfig{{}, {}, {}, {}, 1, {}});
  const Multiaddr address = listen(*b);
  connect(*a, *b, address);
  ASSERT_TRUE(a->swarm->dial(dial_opts::DialOpts::address(address)));
  ASSERT_TRUE(pump([&] { return b->count<Event::IncomingConnectionError>() == 1; }));
  EXPECT_EQ(b->all<Event::IncomingConnectionError>().front()->error.get<ListenError::Denied>()->cause.inner.message,
            "connection limit exceeded: at most 1 established connections per peer are allowed");
  EXPECT_EQ(b->lines("notify:ListenFailure").size(), 1u);
}

TEST_F(SwarmTest, HandlerCommandsReachTheConnectionAndCloseEndsItWithOpenStreams) {
  auto a = node("a"), b = node("b");
  const Multiaddr address = listen(*b);
  connect(*a, *b, address);
  const ConnectionId id = a->all<Event::ConnectionEstablished>().front()->connection_id;

  // One command to any connection of the peer, one to a connection that does not exist.
  a->behaviour().push(Command::NotifyHandler{b->id, NotifyTarget::any(), "open 5"});
  ASSERT_TRUE(pump([&] { return !a->lines("a#" + std::to_string(id.value) + " outbound 5").empty(); }));
  ASSERT_TRUE(pump([&] { return b->lines("b#").size() >= 1; }));
  a->behaviour().push(Command::NotifyHandler{b->id, NotifyTarget::one(ConnectionId{999999}), "lost"});
  a->behaviour().push(Command::GenerateEvent{"after"});
  ASSERT_TRUE(pump([&] { return a->count<Event::Behaviour>() == 1; }));
  EXPECT_TRUE(a->lines("a#" + std::to_string(id.value) + " command lost").empty());

  a->behaviour().push(Command::CloseConnection{b->id, CloseTarget::one(id)});
  ASSERT_TRUE(pump([&] { return a->count<Event::ConnectionClosed>() == 1 && b->count<Event::ConnectionClosed>() == 1; }));
  auto* closed = a->all<Event::ConnectionClosed>().front();
  EXPECT_EQ(closed->connection_id, id);
  EXPECT_EQ(closed->num_established, 0u);
  EXPECT_FALSE(a->swarm->is_connected(b->id));
  auto all = *a->log();
  EXPECT_LT(std::find(all.begin(), all.end(), "notify:ConnectionClosed"),
            std::find(all.begin(), all.end(), "event:ConnectionClosed"));
}

TEST_F(SwarmTest, FullCommandChannelHoldsTheEventAndTheBehaviourWaits) {
  auto a = node("a"), b = node("b");
  const Multiaddr address = listen(*b);
  connect(*a, *b, address);
  const ConnectionId id = a->all<Event::ConnectionEstablished>().front()->connection_id;
  for (int i = 0; i < 40; ++i) {
    a->behaviour().push(Command::NotifyHandler{b->id, NotifyTarget::one(id), "n" + std::to_string(i)});
  }
  // Without running the connection's task its command channel fills; the swarm keeps the
  // next command and stops taking commands from the behaviour.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(a->swarm->poll(cx_).is_pending());
  const std::size_t waiting = a->behaviour().queued();
  EXPECT_GT(waiting, 0u);
  EXPECT_LT(waiting, 40u);

  const std::string prefix = "a#" + std::to_string(id.value) + " command ";
  ASSERT_TRUE(pump([&] { return a->lines(prefix).size() == 40; }));
  auto lines = a->lines(prefix);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(lines[i], prefix + "n" + std::to_string(i));
}

TEST_F(SwarmTest, ExternalAddressCommandsTellTheBehaviourThenTheOwner) {
  auto a = node("a");
  const Multiaddr x = *Multiaddr::parse("/ip4/203.0.113.7/tcp/4001");
  a->behaviour().push(Command::ExternalAddrConfirmed{x});
  a->behaviour().push(Command::ExternalAddrConfirmed{x});
  a->behaviour().push(Command::ExternalAddrExpired{*Multiaddr::parse("/ip4/203.0.113.8/tcp/1")});
  a->behaviour().push(Command::ExternalAddrCandidate{x});
  ASSERT_TRUE(pump([&] { return a->events.size() == 4; }));
  EXPECT_EQ(*a->log(), (std::vector<std::string>{"notify:ExternalAddrConfirmed", "event:ExternalAddrConfirmed",
                                                 "notify:ExternalAddrConfirmed", "event:ExternalAddrConfirmed",
                                                 "notify:ExternalAddrExpired", "event:ExternalAddrExpired",
                                                 "notify:ExternalAddrCandidate", "event:ExternalAddrCandidate"}));
  EXPECT_EQ(a->swarm->external_addresses(), std::unordered_set<Multiaddr>{x});
}

TEST_F(SwarmTest, DialCommandQueuesDialingOnlyWhenStarted) {
  auto a = node("a"), b = node("b");
  const Multiaddr address = listen(*b);
  auto opts = dial_opts::DialOpts::peer(b->id, {address});
  const ConnectionId id = opts.connection_id;
  a->behaviour().push(Command::Dial{std::move(opts)});
  a->behaviour().push(Command::Dial{dial_opts::DialOpts::peer(b->id, {})});
  ASSERT_TRUE(pump([&] { return a->count<Event::ConnectionEstablished>() == 1; }));
  ASSERT_EQ(a->count<Event::Dialing>(), 1u);
  EXPECT_EQ(a->all<Event::Dialing>().front()->connection_id, id);
  EXPECT_EQ(a->all<Event::Dialing>().front()->peer_id, b->id);
}

TEST_F(SwarmTest, RemovedListenerIsReportedClosedAfterItsAddresses) {
  auto b = node("b");
  listen(*b);
  const ListenerId id = b->all<Event::NewListenAddr>().front()->listener_id;
  EXPECT_TRUE(b->swarm->remove_listener(id));
  ASSERT_TRUE(pump([&] { return b->count<Event::ListenerClosed>() == 1; }));
  auto* closed = b->all<Event::ListenerClosed>().front();
  EXPECT_EQ(closed->listener_id, id);
  EXPECT_TRUE(closed->reason.has_value());
  auto expired = b->lines("notify:Expired");
  auto listener_closed = b->lines("notify:ListenerClosed");
  EXPECT_EQ(expired.size(), 1u) << "told once, whether the address expired first or went with the listener";
  EXPECT_EQ(listener_closed.size(), 1u);
  EXPECT_TRUE(b->swarm->listeners().empty());
}

TEST_F(SwarmTest, DialWithAddressesHandsRefusedDialsToTheBudget) {
  auto a = node("a", ConnectionLimitsConfig{{}, 1, {}, {}, {}, {}}), b = node("b");
  const Multiaddr address = listen(*b);
  std::vector<std::pair<PeerId, std::vector<Multiaddr>>> held;
  bool budget_takes = true;
  HoldRefusedDial hold = [&](const PeerId& peer, std::vector<Multiaddr> addresses) {
    if (addresses.empty()) return false;  // nothing to dial later
    held.emplace_back(peer, std::move(addresses));
    return budget_takes;
  };

  auto first = swarm_dial_with_addresses(*a->swarm, b->id, {address}, PeerCondition::Always, hold);
  EXPECT_TRUE(std::holds_alternative<DialOutcome::Dialed>(first.value));

  // The one pending outgoing slot is taken: refused, and held by the budget.
  auto second = swarm_dial_with_addresses(*a->swarm, b->id, {address}, PeerCondition::Always, hold);
  ASSERT_TRUE(std::holds_alternative<DialOutcome::Deferred>(second.value));
  EXPECT_EQ(std::get<DialOutcome::Deferred>(second.value).reason,
            "connection limit exceeded: at most 1 pending outgoing connections are allowed");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].second, std::vector<Multiaddr>{address});

  // Declined by the budget (no addresses): the refusal itself.
  auto third = swarm_dial_with_addresses(*a->swarm, b->id, {}, PeerCondition::Always, hold);
  ASSERT_TRUE(std::holds_alternative<DialOutcome::Failed>(third.value));
  EXPECT_TRUE(std::get<DialOutcome::Failed>(third.value).error.get<DialError::Denied>());
  const auto third_id = a->behaviour().last_dial_failure;

  // A condition that does not hold fails without reaching the budget.
  auto fourth = swarm_dial_with_addresses(*a->swarm, b->id, {address}, PeerCondition::NotDialing, hold);
  ASSERT_TRUE(std::holds_alternative<DialOutcome::Failed>(fourth.value));
  EXPECT_TRUE(std::get<DialOutcome::Failed>(fourth.value).error.get<DialError::DialPeerConditionFalse>());
  EXPECT_EQ(held.size(), 1u);

  // Every call draws its own connection id, also the failed ones.
  EXPECT_EQ(a->lines("notify:DialFailure").size(), 3u);
  EXPECT_NE(a->behaviour().last_dial_failure, third_id);
}

TEST_F(SwarmTest, ReadySourcesAreLoggedWithTheIterationNumber) {
  testing::LogCapture capture;
  auto b = node("b");
  listen(*b);
  auto lines = capture.lines_with("[SWARM-POLL] transport Ready (iter ");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("debug [SWARM-POLL] transport Ready (iter ", 0), 0u);
}

}  // namespace
}  // namespace corvetail::p2p
