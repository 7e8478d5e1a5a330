// A peer arriving on the open group's topic, or coming back to it, as the network task hears it:
// through the gossip handling and the returns, over a real store and the people book read from
// it. Peer ids made up by the thousand run not one statement on the calling thread (the network
// task) and are asked nothing; a member and an own device are asked, where from read on the
// blocking pool, with the refusals they left forgiven.
#include "app/swarm_task/members/member_return_asks.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "app/swarm_task/messages/gossip_events.hpp"
#include "core/crypto/member_proof.hpp"
#include "core/messaging/vote_standing.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/fake_gossip.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/core/store/thread_statements.hpp"

namespace corvetail::app::swarm_task {
namespace {

namespace gossip_event = p2p::gossipsub::event;

constexpr int kFreshIds = 1000;
const std::string kOpen = "0123456789abcdef0123456789abcdef";

class MemberAsksAtScale : public ::testing::Test {
 protected:
  void SetUp() override {
    store = testing::open_test_store(folder, core::testing::peer_id_of(core::testing::keypair_from_seed(2)));
    core::Group group;
    group.id = kOpen;
    ASSERT_TRUE(core::upsert_group(*store, group));
    ASSERT_TRUE(core::record_group_members(*store, kOpen, {{member.to_base58(), true}}, testing::kStart));
    core::ChatMessage newest;
    newest.id = "m-1";
    newest.group_id = kOpen;
    newest.timestamp = testing::kStart - 600;
    ASSERT_TRUE(core::insert_message(*store, newest));

    context->store = store;
    context->commands = queue.first;
    context->now_seconds = [this] { return now; };
    context->spawn = [this](std::function<void()> job) { pool.push_back(std::move(job)); };
    context->is_sibling_device = [this](const p2p::PeerId& peer) { return peer == own_device; };
    context->group_people =
        GroupPeopleBook::over(store, context->spawn, std::nullopt, context->now_seconds, timers);
    context->group_people->load_all(timers->now());
    run_pool();
    context->live_recheck->open(kOpen, newest.timestamp, now);
  }

  void run_pool() {
    while (!pool.empty()) {
      auto job = std::move(pool.front());
      pool.pop_front();
      job();
    }
  }
  static p2p::gossipsub::TopicHash topic() { return p2p::gossipsub::TopicHash{core::group_topic(kOpen)}; }
  /// One peer joining the open group's topic, as the network task hands the event on.
  void subscribes(const p2p::PeerId& peer) {
    const p2p::gossipsub::Event event = gossip_event::Subscribed{peer, topic()};
    asks.heard(event, timers->now());
    handle_gossip_event(*context, gossip, event);
  }
  /// The peer connects and arrives on the topic, leaves it and every connection, and comes back
  /// a return later.
  void arrives_and_comes_back(const p2p::PeerId& peer) {
    asks.connected(peer, timers->now());
    subscribes(peer);
    const p2p::gossipsub::Event left = gossip_event::Unsubscribed{peer, topic()};
    asks.heard(left, timers->now());
    handle_gossip_event(*context, gossip, left);
    asks.gone(peer);
    pass(MemberReturns::kOneReturn);
    asks.connected(peer, timers->now());
    subscribes(peer);
  }
  void pass(p2p::Duration time) {
    timers->advance(time);
    now += std::chrono::duration_cast<std::chrono::seconds>(time).count();
  }
  /// The peers and starts of the history requests queued.
  std::vector<std::pair<p2p::PeerId, std::uint64_t>> asked() {
    std::vector<std::pair<p2p::PeerId, std::uint64_t>> out;
    while (auto command = queue.second.try_recv()) {
      auto* request = std::get_if<command::RequestHistory>(&command->value);
      if (!request) continue;
      EXPECT_EQ(request->group_id, kOpen);
      EXPECT_TRUE(std::holds_alternative<command::HistoryToSaver>(request->route));
      out.emplace_back(request->peer, request->since);
    }
    return out;
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::int64_t now = testing::kStart;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::deque<std::function<void()>> pool;
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(4 * kFreshIds);
  std::shared_ptr<SwarmTaskContext> context = std::make_shared<SwarmTaskContext>();
  testing::FakeGossip gossip;
  std::vector<p2p::PeerId> forgiven;
  MemberReturnAsks asks{context, [] { return std::optional<std::string>(kOpen); },
                        [this](const std::string& group_id, const p2p::PeerId& peer) {
                          EXPECT_EQ(group_id, kOpen);
                          forgiven.push_back(peer);
                        }};
  const p2p::PeerId member = p2p::PeerId::random(), own_device = p2p::PeerId::random();
};

TEST_F(MemberAsksAtScale, FreshPeerIdsReadNoStoreOnTheCallingThreadAndAreNotAskedMembersAre) {
  std::size_t statements = 0;
  {
    core::testing::ThreadStatements counted(*store);
    for (int i = 0; i < kFreshIds; ++i) arrives_and_comes_back(p2p::PeerId::random());
    statements = counted.count();
  }
  EXPECT_EQ(statements, 0u) << "statements run on the calling thread for " << kFreshIds << " fresh peer ids";
  run_pool();
  EXPECT_TRUE(asked().empty()) << "no fresh peer id is asked for history";
  EXPECT_TRUE(forgiven.empty()) << "nor forgiven anything";

  // From the newest stored second on, that second included: the recheck watermark is later. A
  // send the program took since and could not get out, as one coming back from a pause does, is
  // no sign that what the others wrote before it reached the node: it is not where the member is
  // asked from.
  core::ChatMessage own_row;
  own_row.id = "m-own";
  own_row.group_id = kOpen;
  own_row.sender_peer_id = *store->own_peer_id();
  own_row.timestamp = testing::kStart - 10;
  ASSERT_TRUE(core::insert_message(*store, own_row));
  ASSERT_TRUE(core::enqueue_live_outbox(*store, own_row.id, kOpen, Bytes{1}, own_row.timestamp));
  const std::uint64_t after = testing::kStart - 601;
  struct Case {
    const char* who;
    p2p::PeerId peer;
  };
  const Case cases[] = {{"a member", member}, {"an own device", own_device}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    {
      core::testing::ThreadStatements counted(*store);
      arrives_and_comes_back(c.peer);
      EXPECT_EQ(counted.count(), 0u) << "where it is asked from is read on the pool";
    }
    EXPECT_TRUE(asked().empty()) << "nothing before the pool ran";
    run_pool();
    const auto requests = asked();
    ASSERT_FALSE(requests.empty());
    for (const auto& [peer, since] : requests) {
      EXPECT_EQ(peer, c.peer);
      EXPECT_EQ(since, after);
    }
    EXPECT_EQ(std::count(forgiven.begin(), forgiven.end(), c.peer), 2) << "once a return: arriving, and back";
  }
}

// In a group with a key, a member who never wrote is a stranger to a node that joined after its
// last request: joining the open group's topic, it is asked to show its proof, on a page after
// now that carries none of the group's rows. However often it leaves and joins again, that is
// one ask in ten minutes, and it is forgiven nothing; once its proof checks it is asked as a
// member coming back. A group without a key has nothing to prove: its strangers are asked
// nothing (the test above).
TEST_F(MemberAsksAtScale, AStrangerOnTheTopicIsAskedForItsProofOnceAWhileAndAsAMemberOnceItShowsIt) {
  ASSERT_TRUE(core::upsert_group_key(*store, kOpen, std::string(64, 'a'), 1));
  const auto own = p2p::PeerId::random();
  context->group_people = GroupPeopleBook::over(store, context->spawn, own, context->now_seconds, timers);
  context->group_people->load_all(timers->now());
  run_pool();
  // As the network task wires it.
  context->group_people->on_counted(
      [this](const std::string& group_id, const p2p::PeerId& peer) { asks.proven(group_id, peer, timers->now()); });
  const auto reader = p2p::PeerId::random();
  const auto asks_of = [&] {
    std::vector<std::pair<bool, std::uint64_t>> out;  // to the saver, and after when
    run_pool();
    while (auto command = queue.second.try_recv()) {
      const auto* request = std::get_if<command::RequestHistory>(&command->value);
      if (!request || request->peer != reader) continue;
      out.emplace_back(std::holds_alternative<command::HistoryToSaver>(request->route), request->since);
    }
    return out;
  };
  for (int i = 0; i < 60; ++i) {
    subscribes(reader);
    const p2p::gossipsub::Event left = gossip_event::Unsubscribed{reader, topic()};
    asks.heard(left, timers->now());
    pass(std::chrono::seconds(1));
  }
  EXPECT_EQ(asks_of(), (std::vector<std::pair<bool, std::uint64_t>>{{false, testing::kStart}}))
      << "one page after now, for its proof";
  EXPECT_TRUE(forgiven.empty());
  pass(MemberReturns::kProofGap);
  subscribes(reader);
  EXPECT_EQ(asks_of().size(), 1u) << "ten minutes on";

  const auto key = core::group_proof_key(*store, kOpen);
  ASSERT_TRUE(key);
  const auto proof = core::member_proof(key->key, kOpen, reader.to_bytes());
  ASSERT_TRUE(context->group_people->proves(kOpen, reader, proof, timers->now()));
  const auto back = asks_of();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].first) << "asked as a member back, its page for the saver";
  EXPECT_EQ(std::count(forgiven.begin(), forgiven.end(), reader), 1);
  ASSERT_TRUE(context->group_people->proves(kOpen, reader, proof, timers->now()));
  EXPECT_TRUE(asks_of().empty()) << "a member proving the key again is no news";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
