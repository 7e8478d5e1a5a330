// The Kademlia behaviour on its own, driven by hand: remote requests answered from the table
// and the store, refusals of what the store does not admit, the operations' failures, and the
// periodic jobs on a hand-driven clock.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/protocols/kad/behaviour.hpp"

namespace corvetail::p2p::kad {
namespace {

using namespace std::chrono_literals;

// Turns text literals into the raw byte strings that record keys and values are made of.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Multiaddr address_of(int port) { return *Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(port)); }

class KadBehaviourTest : public ::testing::Test {
 protected:
  // Has to run before anything touches `dht`, which is empty until then. The store and the
  // behaviour are both built for `local`, so a test can tell the node's own records from foreign
  // ones, and `clock` is shared, so advancing it in a test moves the behaviour's timers.
  void make(KadConfig config = {}, MemoryStoreConfig store = {}) {
    dht.emplace(local, MemoryStore(local, std::move(store)), std::move(config), clock);
    dht->set_mode(Mode::Server);
  }

  /// Every command the behaviour has now.
  std::vector<Behaviour::Command> drain() {
    std::vector<Behaviour::Command> out;
    // Polling until pending also gives the behaviour its chance to run due jobs: after
    // `clock->advance` nothing periodic is observed until a drain.
    for (auto polled = dht->poll(cx); polled.is_ready(); polled = dht->poll(cx)) out.push_back(polled.take());
    return out;
  }
  // Picks the commands addressed to a connection handler that carry a `T`, in order. The matches
  // are moved out of `commands`, so one vector can be searched for several types but only once for
  // each.
  template <class T>
  static std::vector<T> handler_commands(std::vector<Behaviour::Command>& commands) {
    std::vector<T> out;
    for (auto& command : commands) {
      auto* notify = std::get_if<Behaviour::Command::NotifyHandler>(&command.value);
      if (notify == nullptr) continue;
      if (auto* inner = std::get_if<T>(&notify->event)) out.push_back(std::move(*inner));
    }
    return out;
  }
  // The same search among the events meant for the swarm's owner, and likewise moving what it
  // finds.
  template <class T>
  static std::vector<T> events(std::vector<Behaviour::Command>& commands) {
    std::vector<T> out;
    for (auto& command : commands) {
      auto* generated = std::get_if<Behaviour::Command::GenerateEvent>(&command.value);
      if (generated == nullptr) continue;
      if (auto* inner = std::get_if<T>(&generated->event)) out.push_back(std::move(*inner));
    }
    return out;
  }

  // `make` hands this to `dht`, which is declared last and so is destroyed before the clock, the
  // waker and the context.
  std::shared_ptr<ManualTimerSource> clock = std::make_shared<ManualTimerSource>();
  CountingWaker waker;
  Context cx = waker.context();
  PeerId local = PeerId::random();
  PeerId remote = PeerId::random();
  ConnectionId connection{77};
  std::optional<Behaviour> dht;
};

TEST_F(KadBehaviourTest, FindNodeAnswersLeaveOutTheAskerAndHoldAtMostTwentyPeers) {
  make();
  std::vector<PeerId> known{remote};
  // The asker itself goes into the table first; otherwise leaving it out of the answer would prove
  // nothing.
  ASSERT_EQ(dht->add_address(remote, address_of(1)), RoutingUpdate::Success);
  // Offers more candidates than the 20 an answer may hold, so the limit is really reached.
  for (int i = 0; i < 30; ++i) {
    known.push_back(PeerId::random());
    dht->add_address(known.back(), address_of(100 + i));
  }
  // Throws away whatever the setup queued, so that the counts below belong to the request alone.
  drain();
  // The remote looks up its own id. At distance zero from the target it would head any list of
  // closest peers, which makes this the sharpest check that the asker is left out.
  dht->on_connection_handler_event(remote, connection, handler_event::FindNodeReq{remote.to_bytes(), RequestId{4}});
  auto commands = drain();
  auto answers = handler_commands<handler_in::FindNodeRes>(commands);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].closer_peers.size(), 20u);
  EXPECT_EQ(answers[0].request_id, RequestId{4});
  for (const auto& peer : answers[0].closer_peers) EXPECT_NE(peer.node_id, remote);
  // The owner's summary has to agree with the answer that was sent: 20 peers, counted after the
  // asker is removed.
  auto summaries = events<kad_event::InboundRequestEvent>(commands);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(std::get<inbound_request::FindNode>(summaries[0].request).num_closer_peers, 20u);
}

TEST_F(KadBehaviourTest, InboundPutsThatTheStoreRefusesAreResetNotAnswered) {
  MemoryStoreConfig store;
  // Admits a single key, so the same test sees one refusal and one acceptance.
  store.record_filter = [](const Record& record) { return record.key == bytes_of("grp:ok"); };
  make({}, store);
  Record refused{bytes_of("media:nope"), bytes_of("v"), remote, std::nullopt};
  dht->on_connection_handler_event(remote, connection, handler_event::PutRecord{refused, RequestId{1}});
  auto commands = drain();
  // `Reset` is how the handler is told to drop the substream; the absence of a `PutRecordRes`
  // shows that the remote is not led to believe the record was kept.
  EXPECT_EQ(handler_commands<handler_in::Reset>(commands).size(), 1u);
  EXPECT_TRUE(handler_commands<handler_in::PutRecordRes>(commands).empty());
  EXPECT_EQ(dht->store().get(refused.key), nullptr);

  Record admitted{bytes_of("grp:ok"), bytes_of("v"), remote, std::nullopt};
  dht->on_connection_handler_event(remote, connection, handler_event::PutRecord{admitted, RequestId{2}});
  commands = drain();
  EXPECT_EQ(handler_commands<handler_in::PutRecordRes>(commands).size(), 1u);
  ASSERT_NE(dht->store().get(admitted.key), nullptr);
  // The lifetime given by a node with fewer than 20 peers closer to the key: the whole TTL.
  EXPECT_EQ(dht->store().get(admitted.key)->expires, clock->now() + std::chrono::hours(48));
}

TEST_F(KadBehaviourTest, PeersNeitherStoreTheLocalNodesRecordsNorAnnounceOthers) {
  make();
  // The third field names the publisher. A remote sends a record that claims to come from this
  // node; it gets the usual answer, but the store stays untouched, so a peer cannot replace what
  // the node publishes itself.
  Record claimed{bytes_of("k"), bytes_of("forged"), local, std::nullopt};
  dht->on_connection_handler_event(remote, connection, handler_event::PutRecord{claimed, RequestId{1}});
  auto commands = drain();
  EXPECT_EQ(handler_commands<handler_in::PutRecordRes>(commands).size(), 1u);
  EXPECT_EQ(dht->store().get(claimed.key), nullptr);

  const PeerId other = PeerId::random();
  // A provider announcement counts only when the provider is the sender. The first names a third
  // peer and the second names the local node; both are dropped without even an event.
  dht->on_connection_handler_event(remote, connection, handler_event::AddProvider{bytes_of("k"), KadPeer{other, {}}});
  dht->on_connection_handler_event(remote, connection, handler_event::AddProvider{bytes_of("k"), KadPeer{local, {}}});
  commands = drain();
  EXPECT_TRUE(dht->store().providers(bytes_of("k")).empty());
  EXPECT_TRUE(events<kad_event::InboundRequestEvent>(commands).empty());
}

TEST_F(KadBehaviourTest, OperationsFailWithoutStartingQueries) {
  make();
  // Relies on the table still being empty, so it comes before any address is offered.
  EXPECT_FALSE(dht->bootstrap());
  EXPECT_EQ(NoKnownPeers{}.to_string(), "No known peers.");
  // 66,560 bytes is 65 * 1024, more than the store accepts for one value under its default
  // configuration.
  Record large{bytes_of("grp:x"), Bytes(66'560, 1), std::nullopt, std::nullopt};
  auto put = dht->put_record(large, Quorum::one());
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), RecordStoreError::ValueTooLarge);
  // The address ends in the id of a random peer other than `remote`, and this contradiction is
  // refused. The next line offers the local node's own id, which has no place in its own table.
  EXPECT_EQ(dht->add_address(remote, address_of(1).with(proto::P2p{PeerId::random()})), RoutingUpdate::Failed);
  EXPECT_EQ(dht->add_address(local, address_of(1)), RoutingUpdate::Failed);
  EXPECT_EQ(dht->queries().size(), 0u);
}

TEST_F(KadBehaviourTest, ALocallyStoredRecordIsReportedAtOnceUnlessItHasExpired) {
  make();
  Record record{bytes_of("k"), bytes_of("v"), std::nullopt, std::nullopt};
  ASSERT_TRUE(dht->put_record(record, Quorum::one()));
  // Clears the events of the put, so that the first progress event below can only come from the
  // get.
  drain();
  const QueryId found = dht->get_record(record.key);
  auto commands = drain();
  auto progressed = events<kad_event::OutboundQueryProgressed>(commands);
  ASSERT_FALSE(progressed.empty());
  EXPECT_EQ(progressed[0].id, found);
  EXPECT_TRUE(std::holds_alternative<FoundRecord>(std::get<outcome::GetRecord>(progressed[0].result).result));

  // Written straight into the store, so no publishing query is started for it.
  Record expiring{bytes_of("e"), bytes_of("v"), remote, clock->now() + 1s};
  ASSERT_TRUE(dht->store().put(expiring));
  // Moves to exactly the expiry instant: a record whose `expires` equals now already counts as
  // expired. The removal happens inside `get_record` itself, as no poll follows before the check.
  clock->advance(1s);
  dht->get_record(expiring.key);
  EXPECT_EQ(dht->store().get(expiring.key), nullptr);
}

TEST_F(KadBehaviourTest, TheRecordJobRepublishesOwnRecordsAndDropsExpiredOnes) {
  KadConfig config;
  // The provider and bootstrap jobs are switched off below, which leaves the record job as the
  // only periodic work when the clock moves.
  config.record_publication_interval = 8h;
  config.record_ttl = 24h;
  config.provider_publication_interval.reset();
  config.bootstrap_interval.reset();
  make(config);
  // One peer that never answers keeps every query waiting, so the table shows what was started.
  dht->add_address(remote, address_of(1));
  ASSERT_TRUE(dht->put_record({bytes_of("own"), bytes_of("v"), std::nullopt, std::nullopt}, Quorum::one()));
  // Expires after 30 minutes, before the first run at one hour. `foreign` has no expiry and so
  // survives to be replicated.
  ASSERT_TRUE(dht->store().put({bytes_of("gone"), bytes_of("v"), remote, clock->now() + 30min}));
  ASSERT_TRUE(dht->store().put({bytes_of("foreign"), bytes_of("v"), remote, std::nullopt}));
  drain();
  // Reads the live query table and filters by reason, so the query from the first `put_record` is
  // not mistaken for a republication.
  const auto started = [&](query_kind::PutReason reason) {
    std::vector<Record> records;
    for (auto& [id, query] : dht->queries().queries()) {
      const auto* put = std::get_if<query_kind::PutRecord>(&query.kind());
      if (put && put->reason == reason) records.push_back(put->record);
    }
    return records;
  };

  // The hourly run replicates the foreign record only; the expired one leaves the store.
  clock->advance(1h);
  drain();
  const auto replicated = started(query_kind::PutReason::Replicate);
  ASSERT_EQ(replicated.size(), 1u);
  EXPECT_EQ(replicated[0].key, bytes_of("foreign"));
  EXPECT_TRUE(started(query_kind::PutReason::Republish).empty());
  EXPECT_EQ(dht->store().get(bytes_of("gone")), nullptr);

  // At eight hours the own record goes out again, with a fresh expiry.
  clock->advance(7h);
  drain();
  const auto republished = started(query_kind::PutReason::Republish);
  ASSERT_EQ(republished.size(), 1u);
  EXPECT_EQ(republished[0].key, bytes_of("own"));
  // The lifetime counts from this run, not from the first publication: 8 h + 24 h is 32 h after
  // the setup.
  EXPECT_EQ(republished[0].expires, clock->now() + 24h);
}

TEST(KadQueryValues, QuorumAndStatsAndSteps) {
  // A majority of 20 is 20 / 2 + 1 = 11. A fixed count is capped by the number of peers, so 30
  // becomes 20.
  EXPECT_EQ(Quorum::majority().eval(20), 11u);
  EXPECT_EQ(Quorum::n(30).eval(20), 20u);
  EXPECT_EQ(Quorum::all().eval(20), 20u);
  const Instant t1{}, t2 = t1 + 1s, t3 = t2 + 1s, t4 = t3 + 1s;
  QueryStats first{3, 2, 0, t1, t2};
  QueryStats second{20, 18, 0, t3, t4};
  // Merging adds the counters, 3 + 20 and 2 + 18, and keeps the earliest start and the latest end,
  // so the gap from t2 to t3 falls within the merged span.
  EXPECT_EQ(first.merge(second), (QueryStats{23, 20, 0, t1, t4}));
  EXPECT_EQ(ProgressStep::first().next(), (ProgressStep{2, false}));
}

}  // namespace
}  // namespace corvetail::p2p::kad
