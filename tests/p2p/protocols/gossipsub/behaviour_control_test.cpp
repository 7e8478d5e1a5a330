/*
 * Whole RPCs of subscriptions and control items are fed to a Behaviour, and the tests check how it
 * answers. Some effects are immediate: forwarded messages, PRUNE replies and mesh notices appear
 * in events(). Others wait: an IHAVE puts an IWANT into control_pool(), which leaves at the next
 * heartbeat, when the per-peer limits start afresh too. Time comes from a manual clock that moves
 * when a test advances it, so back-off expiries can be compared exactly. A rig serves as the
 * fixture of single tests and is built anew for each row of a table test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "tests/p2p/protocols/gossipsub/test_clock.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using std::chrono::seconds;

// Matches the rig's message id function, where an id is the message data itself, so a test can
// name a cached message by its text.
MessageId id_of(const std::string& text) { return MessageId{to_bytes(text)}; }

// Gives distinct ids: ids("a", 3) is a0, a1, a2. Different prefixes keep the ids of separate RPCs
// from being taken as already asked for.
std::vector<MessageId> ids(const std::string& prefix, int count) {
  std::vector<MessageId> out;
  for (int i = 0; i < count; ++i) out.push_back(id_of(prefix + std::to_string(i)));
  return out;
}

/// A behaviour subscribed to "t" (message ids are the data), and one connected peer `p`; every
/// peer connected here has announced "t".
struct ControlRig {
  // Must stay ahead of `behaviour`, which is built with it; members are initialised in the order
  // they are declared.
  std::shared_ptr<ManualTimerSource> clock = test_clock();
  // The small mesh makes the limits cheap to reach: with a high mark of 4, four members already
  // make it full for a peer that dialled us.
  Behaviour behaviour = Behaviour::create(authenticity::Signed{Keypair::generate_ed25519()},
                                          ConfigBuilder()
                                              .mesh_n(2)
                                              .mesh_n_low(1)
                                              .mesh_n_high(4)
                                              .mesh_outbound_min(0)
                                              .message_id_function([](const GossipMessage& m) { return MessageId{m.data}; })
                                              .build()
                                              .value(),
                                          clock)
                            .value();
  TopicHash topic{"t"};
  std::uint64_t next_connection = 1;
  // Runs connect() during construction, which uses the behaviour, the topic and the connection
  // counter, so it has to come after them.
  PeerId p = connect();

  // Creates the empty mesh entry that counts as our subscription to "t", without queueing an
  // announcement.
  ControlRig() { behaviour.mesh()[topic]; }

  // Writes the records directly instead of sending swarm events, so events() stays empty. Both
  // topic maps are filled, since they mirror each other.
  PeerId connect() {
    const PeerId peer = PeerId::random();
    behaviour.connected_peers()[peer] = PeerConnections{GossipPeerKind::GossipsubV11, {ConnectionId{next_connection++}}};
    behaviour.peer_topics()[peer].insert(topic);
    behaviour.topic_peers()[topic].insert(peer);
    return peer;
  }
  // A null `from` stands for `p`, because a default argument cannot refer to a member.
  // Subscriptions and control items travel in one RPC, which lets a test check how they act on
  // each other.
  void receive(std::vector<ControlItem> control, const PeerId* from = nullptr,
               std::vector<SubscriptionChange> subscriptions = {}) {
    ReceivedRpc received;
    received.rpc.subscriptions = std::move(subscriptions);
    received.rpc.control = std::move(control);
    behaviour.on_connection_handler_event(from ? *from : p, ConnectionId{1}, handler_event::Message{received});
  }
  // Shows IWANTs still waiting for the heartbeat; they are not in events() yet.
  std::vector<IWant> pooled_iwants(const PeerId& peer) {
    std::vector<IWant> out;
    for (const auto& item : behaviour.control_pool()[peer]) {
      if (const auto* iwant = std::get_if<IWant>(&item)) out.push_back(*iwant);
    }
    return out;
  }
  // Copies the inputs and leaves the queue as it is, so counts add up over several receive() calls
  // unless the test clears events().
  std::vector<HandlerIn> inputs() {
    std::vector<HandlerIn> out;
    for (auto& command : behaviour.events()) {
      if (auto* notify = std::get_if<ToSwarmCommand::NotifyHandler>(&command.value)) out.push_back(notify->event);
    }
    return out;
  }
  std::vector<ControlItem> sent_control() {
    std::vector<ControlItem> out;
    for (const auto& input : inputs()) {
      const auto* message = std::get_if<handler_in::Message>(&input);
      if (message == nullptr) continue;
      if (const auto* control = std::get_if<ControlItem>(&message->item)) out.push_back(*control);
    }
    return out;
  }
  void cache(const std::string& data) {
    RawMessage message;
    message.data = to_bytes(data);
    message.topic = topic;
    message.validated = true;
    behaviour.mcache().put(id_of(data), message);
  }
  // Gives no value when no back-off is on record for the peer on "t".
  std::optional<Instant> backoff(const PeerId& peer) { return behaviour.backoffs().backoff_expiry(topic, peer); }
};

// The rig is a plain base class beside the gtest one, so the table tests can also create it on its
// own.
struct GossipBehaviourControl : ::testing::Test, ControlRig {};

TEST_F(GossipBehaviourControl, IhaveRpcsBeyondTheLimitAreIgnoredUntilTheNextHeartbeat) {
  // One RPC with many IHAVE items counts once.
  std::vector<ControlItem> many;
  for (int i = 0; i < 20; ++i) many.emplace_back(IHave{topic, ids("many" + std::to_string(i) + "-", 1)});
  receive(many);
  // The limit counts RPCs and not the IHAVE items in them: twenty items raise it by one.
  EXPECT_EQ(behaviour.received_ihave_count()[p], 1U);
  // Nine further RPCs bring the count to 10, the last one allowed, and each has added one pooled
  // IWANT.
  for (int rpc = 1; rpc < 10; ++rpc) receive({IHave{topic, ids("rpc" + std::to_string(rpc) + "-", 1)}});
  EXPECT_EQ(pooled_iwants(p).size(), 10U);
  receive({IHave{topic, ids("eleventh", 1)}});
  // The eleventh RPC is still counted although it is ignored, so the counter may pass the limit.
  EXPECT_EQ(behaviour.received_ihave_count()[p], 11U);
  EXPECT_EQ(pooled_iwants(p).size(), 10U);

  // Resets the counter and sends the ten pooled IWANTs off, which is why the pool holds a single
  // one afterwards.
  behaviour.gossipsub_heartbeat();
  receive({IHave{topic, ids("after", 1)}});
  EXPECT_EQ(pooled_iwants(p), (std::vector<IWant>{IWant{ids("after", 1)}}));
}

TEST_F(GossipBehaviourControl, IwantRequestsPerHeartbeatStopAtTheIdLimit) {
  receive({IHave{topic, ids("a", 6000)}});
  ASSERT_EQ(pooled_iwants(p).size(), 1U);
  EXPECT_EQ(pooled_iwants(p)[0].message_ids.size(), 5000U);
  // This counter is in message ids, not in IWANTs: 6000 were offered, 5000 asked for, and nothing
  // is left for the next IHAVE.
  EXPECT_EQ(behaviour.sent_iwant_count()[p], 5000U);
  receive({IHave{topic, ids("b", 10)}});
  EXPECT_EQ(pooled_iwants(p).size(), 1U);  // already asked for as many as allowed

  behaviour.gossipsub_heartbeat();
  receive({IHave{topic, ids("c", 3000)}});
  // Of the 5000 ids allowed between heartbeats the first IHAVE took 3000, so this one is cut to
  // the remaining 2000.
  receive({IHave{topic, ids("d", 3000)}});
  const auto asked = pooled_iwants(p);
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0].message_ids.size(), 3000U);
  EXPECT_EQ(asked[1].message_ids.size(), 2000U);
  for (const auto& id : asked[1].message_ids) EXPECT_EQ(id.bytes.front(), 'd');
}

TEST_F(GossipBehaviourControl, IhaveAsksOnlyForUnseenUnaskedIdsOfSubscribedTopics) {
  // Marks the id as already received, which by itself must keep it out of an IWANT.
  behaviour.duplicate_cache().insert(id_of("seen"));
  const PeerId other = connect();
  // Leaves the id pending on another peer. Pending ids are shared by all peers, so the same
  // message is not requested from `p` as well.
  receive({IHave{topic, {id_of("asked-elsewhere")}}}, &other);

  receive({IHave{TopicHash{"unsubscribed"}, {id_of("x")}}});
  EXPECT_TRUE(pooled_iwants(p).empty());
  // An IHAVE for a topic we do not follow asks for nothing but still uses up one RPC of the
  // allowance.
  EXPECT_EQ(behaviour.received_ihave_count()[p], 1U);

  behaviour.mesh()[TopicHash{"u"}];
  // Of the six ids listed, "seen" and "asked-elsewhere" drop out and "twice" is taken once, which
  // leaves three.
  receive({IHave{topic, {id_of("seen"), id_of("asked-elsewhere"), id_of("new"), id_of("twice")}},
           IHave{TopicHash{"u"}, {id_of("twice"), id_of("other")}}});
  const auto asked = pooled_iwants(p);
  ASSERT_EQ(asked.size(), 1U);  // one IWANT covers every topic of the RPC
  auto wanted = asked[0].message_ids;
  // Sorted because the order of the requested ids is not part of what is promised.
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(wanted, (std::vector<MessageId>{id_of("new"), id_of("other"), id_of("twice")}));
  EXPECT_TRUE(behaviour.pending_iwant_ids().contains(id_of("new")));
  EXPECT_TRUE(behaviour.events().empty());  // nothing leaves before the heartbeat
}

TEST_F(GossipBehaviourControl, IwantIsAnsweredAtMostThreeTimesPerMessage) {
  cache("m");
  receive({IWant{{id_of("m"), id_of("m")}}});
  receive({IWant{{id_of("m"), id_of("unknown")}}});
  // Over the three RPCs "m" is asked for five times, 2 + 1 + 2, and sent three times. The id that
  // is not cached gets no answer at all.
  receive({IWant{{id_of("m")}}, IWant{{id_of("m")}}});
  const auto sent = inputs();
  ASSERT_EQ(sent.size(), 3U);
  for (const auto& input : sent) {
    const auto& item = std::get<handler_in::Message>(input).item;
    EXPECT_EQ(std::get<Forward>(item).message.data, to_bytes("m"));
  }
  // Another peer has its own count.
  const PeerId other = connect();
  receive({IWant{{id_of("m")}}}, &other);
  EXPECT_EQ(inputs().size(), 4U);
}

TEST_F(GossipBehaviourControl, IwantIsAnsweredBeforeTheIhaveOfTheSameRpcIsConsidered) {
  cache("m");
  receive({IHave{topic, {id_of("wanted")}}, IWant{{id_of("m")}}});
  // The answer to the IWANT is queued at once, while our own request for "wanted" waits in the
  // pool, so the two show up in different places.
  EXPECT_EQ(inputs().size(), 1U);
  EXPECT_EQ(pooled_iwants(p).size(), 1U);
}

struct GraftCase {
  std::string name;
  std::size_t mesh_size;
  bool outbound;
  // We pruned the peer ourselves ten seconds earlier, so it comes back before its back-off of 60
  // seconds is over.
  bool pruned_just_before;
  bool accepted;
};

TEST_F(GossipBehaviourControl, GraftIsAcceptedOrAnsweredWithPrune) {
  // Four members is the high mark. It shuts out a peer that dialled us, while one we dialled may
  // still enter and makes the mesh five.
  const std::vector<GraftCase> cases = {
      {"room in the mesh", 0, false, false, true},
      {"full mesh, inbound peer", 4, false, false, false},
      {"full mesh, peer we dialled", 4, true, false, true},
      {"within our back-off", 0, false, true, false},
  };
  for (const auto& c : cases) {
    ControlRig rig;
    for (std::size_t i = 0; i < c.mesh_size; ++i) rig.behaviour.mesh()[rig.topic].insert(rig.connect());
    if (c.outbound) rig.behaviour.outbound_peers().insert(rig.p);
    // build_prune is called for its side effect of recording the back-off; the message it returns
    // is not needed. After the advance 50 of the 60 seconds remain.
    if (c.pruned_just_before) {
      (void)rig.behaviour.build_prune(rig.topic, rig.p, false, false);
      rig.clock->advance(seconds(10));
    }
    rig.receive({Graft{rig.topic}});
    EXPECT_EQ(rig.behaviour.mesh()[rig.topic].contains(rig.p), c.accepted) << c.name;
    // Refusing a GRAFT does not touch the subscription: the peer stays a subscriber in both maps
    // whatever the outcome.
    EXPECT_TRUE(rig.behaviour.peer_topics()[rig.p].contains(rig.topic)) << c.name;
    EXPECT_TRUE(rig.behaviour.topic_peers()[rig.topic].contains(rig.p)) << c.name;
    if (c.accepted) {
      EXPECT_EQ(rig.behaviour.mesh()[rig.topic].size(), c.mesh_size + 1) << c.name;
      EXPECT_EQ(rig.inputs(), (std::vector<HandlerIn>{handler_in::JoinedMesh{}})) << c.name;
      EXPECT_EQ(rig.backoff(rig.p), std::nullopt) << c.name;
    } else {
      EXPECT_EQ(rig.sent_control(), (std::vector<ControlItem>{Prune{rig.topic, {}, 60}})) << c.name;
      // A refusal starts a full new back-off. In the last case the first would have ended 60
      // seconds after the start, and the GRAFT at second 10 moves the end to 70.
      EXPECT_EQ(rig.backoff(rig.p), rig.clock->now() + seconds(60)) << c.name;
    }
  }
}

TEST_F(GossipBehaviourControl, RepeatedAndUnknownGraftsChangeNothing) {
  receive({Graft{topic}});
  // The first GRAFT queued a JoinedMesh; clearing it leaves whatever the repeated and the unknown
  // one might cause.
  behaviour.events().clear();
  receive({Graft{topic}, Graft{TopicHash{"unknown"}}});
  EXPECT_TRUE(behaviour.events().empty());
  EXPECT_EQ(behaviour.mesh()[topic], (std::set<PeerId>{p}));
  // Checked with contains(), as indexing would itself create the entry whose absence is tested.
  EXPECT_FALSE(behaviour.peer_topics()[p].contains(TopicHash{"unknown"}));
  EXPECT_FALSE(behaviour.topic_peers().contains(TopicHash{"unknown"}));
  EXPECT_EQ(behaviour.backoffs().backoff_expiry(TopicHash{"unknown"}, p), std::nullopt);
}

// A peer that leaves a topic right after joining it sends its UNSUBSCRIBE at once and the GRAFT
// its join pooled at its next heartbeat, often in one RPC with its PRUNE: the GRAFT must not make
// it a subscriber again, or every publication on the topic would go on flowing to a peer that
// drops them. A peer that never announced the topic is not taken by its GRAFT either.
TEST_F(GossipBehaviourControl, AGraftOfAPeerNotSubscribedMakesItNoSubscriber) {
  const auto unsubscribe = SubscriptionChange{SubscriptionChange::Action::Unsubscribe, topic};
  receive({Graft{topic}, Prune{topic, {}, 60}}, &p, {unsubscribe});
  const PeerId stranger = connect();
  // connect() announces the topic, so the announcement is taken back in both maps to get a
  // connected peer that never subscribed.
  behaviour.peer_topics()[stranger].clear();
  behaviour.topic_peers()[topic].erase(stranger);
  receive({Graft{topic}}, &stranger);
  for (const auto& peer : {p, stranger}) {
    EXPECT_FALSE(behaviour.topic_peers()[topic].contains(peer));
    EXPECT_FALSE(behaviour.peer_topics()[peer].contains(topic));
    EXPECT_FALSE(behaviour.mesh()[topic].contains(peer));
  }
  behaviour.events().clear();
  // With both peers refused as subscribers there is nobody to send to, so publish reports an
  // error.
  EXPECT_EQ(behaviour.publish(topic, {9}).error().kind, PublishError::Kind::InsufficientPeers);
}

// A peer whose SUBSCRIBE we refused at the per-peer topic limit, then GRAFTs us, must be told
// it is not in our mesh: the topic's messages go to subscribers only, and it would wait for them.
// A flood of such GRAFTs is answered once a back-off, whichever version the peer speaks.
struct RefusedSubscriberCase {
  const char* what;
  GossipPeerKind kind;
  // Empty for gossipsub 1.0, whose PRUNE has no back-off field; the refusal is nevertheless
  // remembered for as long as with 1.1.
  std::optional<std::uint64_t> backoff;  // what the PRUNE carries
};

TEST_F(GossipBehaviourControl, AGraftOfAPeerWhoseSubscriptionWasRefusedGetsOnePruneABackoff) {
  const std::vector<RefusedSubscriberCase> cases = {
      {"gossipsub 1.1", GossipPeerKind::GossipsubV11, 60},
      {"gossipsub 1.0", GossipPeerKind::GossipsubV10, std::nullopt},
  };
  for (const auto& c : cases) {
    ControlRig rig;
    const PeerId peer = rig.connect();
    rig.behaviour.connected_peers()[peer].kind = c.kind;
    rig.behaviour.peer_topics()[peer].clear();
    rig.behaviour.topic_peers()[rig.topic].erase(peer);
    std::vector<SubscriptionChange> subscriptions;
    // Uses up the peer's topic allowance with other topics, so that the subscription to the rig's
    // topic, pushed last, is one too many.
    for (std::size_t n = 0; n < Behaviour::max_topics_per_peer; ++n) {
      subscriptions.push_back({SubscriptionChange::Action::Subscribe, TopicHash{"other-" + std::to_string(n)}});
    }
    subscriptions.push_back({SubscriptionChange::Action::Subscribe, rig.topic});
    rig.receive({}, &peer, subscriptions);
    ASSERT_FALSE(rig.behaviour.peer_topics()[peer].contains(rig.topic)) << c.what << ": the subscription is refused";
    rig.behaviour.events().clear();

    // The clock stands still during the loop, so the first GRAFT sets the back-off and the other
    // 9,999 fall inside it and get no reply.
    for (int n = 0; n < 10'000; ++n) rig.receive({Graft{rig.topic}}, &peer);
    const auto prune = std::vector<ControlItem>{Prune{rig.topic, {}, c.backoff}};
    EXPECT_EQ(rig.sent_control(), prune) << c.what;
    EXPECT_FALSE(rig.behaviour.mesh()[rig.topic].contains(peer)) << c.what;

    // One second past the 60 of the back-off, so the next GRAFT counts as a first one again.
    rig.clock->advance(seconds(61));
    rig.behaviour.events().clear();
    rig.receive({Graft{rig.topic}}, &peer);
    EXPECT_EQ(rig.sent_control(), prune) << c.what << ": after the back-off the next GRAFT is told again";
  }
}

TEST_F(GossipBehaviourControl, GraftAnswerIsOnePruneFrame) {
  // Fills the mesh to its high mark, so the GRAFT from `p` is refused.
  for (int i = 0; i < 4; ++i) behaviour.mesh()[topic].insert(connect());
  receive({Graft{topic}});
  const auto sent = inputs();
  ASSERT_EQ(sent.size(), 1U);
  Bytes frame;
  GossipCodec::encode(std::get<handler_in::Message>(sent[0]).item, frame);
  // RPC { control { prune { topic_id "t", backoff 60 } } }
  EXPECT_EQ(frame, (Bytes{0x09, 0x1a, 0x07, 0x22, 0x05, 0x0a, 0x01, 't', 0x18, 0x3c}));
}

struct PruneCase {
  std::string name;
  bool in_mesh;
  std::optional<std::uint64_t> backoff;
  // The back-off expected in our records, which can differ from the one the PRUNE carried.
  std::chrono::seconds recorded;
};

TEST_F(GossipBehaviourControl, PruneLeavesTheMeshAndRecordsTheBackoff) {
  // A missing value becomes our own 60 seconds, 30 is taken as given, and 7200 is cut to 3600 so
  // that a peer cannot keep itself out for longer. A PRUNE from outside the mesh is recorded as
  // well.
  const std::vector<PruneCase> cases = {
      {"mesh peer, no back-off given", true, std::nullopt, seconds(60)},
      {"mesh peer, long back-off capped", true, 7200, seconds(3600)},
      {"mesh peer, short back-off", true, 30, seconds(30)},
      {"peer outside the mesh", false, 30, seconds(30)},
  };
  for (const auto& c : cases) {
    ControlRig rig;
    if (c.in_mesh) rig.behaviour.mesh()[rig.topic].insert(rig.p);
    const PeerId offered = PeerId::random();
    rig.receive({Prune{rig.topic, {PeerInfo{offered}}, c.backoff}});
    EXPECT_FALSE(rig.behaviour.mesh()[rig.topic].contains(rig.p)) << c.name;
    EXPECT_EQ(rig.backoff(rig.p), rig.clock->now() + c.recorded) << c.name;
    // Peer exchange is off: nobody is dialled; only a mesh peer's handler hears of it.
    const auto expected = c.in_mesh ? std::vector<HandlerIn>{handler_in::LeftMesh{}} : std::vector<HandlerIn>{};
    EXPECT_EQ(rig.inputs(), expected) << c.name;
    // Compares the size of the whole queue, because inputs() skips commands such as a dial to the
    // offered peer.
    EXPECT_EQ(rig.behaviour.events().size(), expected.size()) << c.name;
  }
}

TEST_F(GossipBehaviourControl, PruneForAnUnknownTopicRecordsNothing) {
  receive({Prune{TopicHash{"unknown"}, {}, 30}});
  EXPECT_EQ(behaviour.backoffs().backoff_expiry(TopicHash{"unknown"}, p), std::nullopt);
}

TEST_F(GossipBehaviourControl, GraftIsHandledBeforePruneOfTheSameRpc) {
  // The PRUNE is listed first on purpose. Taken in list order, its back-off would have made the
  // GRAFT fail; instead the peer joins, leaves again and ends with the 30 seconds on record.
  receive({Prune{topic, {}, 30}, Graft{topic}});
  EXPECT_FALSE(behaviour.mesh()[topic].contains(p));
  EXPECT_EQ(inputs(), (std::vector<HandlerIn>{handler_in::JoinedMesh{}, handler_in::LeftMesh{}}));
  EXPECT_EQ(backoff(p), clock->now() + seconds(30));
}

TEST_F(GossipBehaviourControl, ControlOfAPeerWithoutConnectionIsIgnored) {
  // Has no connected_peers entry, so neither the cached message nor a place in the mesh is given
  // to it, and no PRUNE is queued.
  const PeerId stranger = PeerId::random();
  cache("m");
  receive({IWant{{id_of("m")}}, Graft{topic}}, &stranger);
  EXPECT_TRUE(behaviour.events().empty());
  EXPECT_FALSE(behaviour.mesh()[topic].contains(stranger));
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
