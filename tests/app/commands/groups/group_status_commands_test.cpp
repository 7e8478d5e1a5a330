// A group's status commands: replication asked of the connected Nerve nodes, the posting tiers,
// the sync state read from the tracker, the cached member count and whether everyone else left.
#include <gtest/gtest.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/replica_tally.hpp"
#include "app/group_tasks/group_member_count.hpp"
#include "app/records/group_records.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/store/groups.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"
#include "tests/app/device_net/account_devices.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;
using testing::answer_json;
using testing::failure_of;
using testing::GroupNode;

// Builds the answer of a node that has the group. Its leading true is what makes the node count as
// a holder, and only the replication figure and the syncing flag vary between tests.
core::ReplQueryResponse holds(std::uint64_t replication, bool syncing = false) {
  return core::ReplQueryResponse{true, 10, replication, syncing};
}

class GroupStatusTest : public ::testing::Test {
 protected:
  // Made anew for each test by the framework, so counters such as member_lookups and
  // replica_queries start fresh and can be compared with exact numbers.
  GroupNode node;

  // Leaves one ordinary group "g" holding the single message "m1", and one private chat "chat".
  // The tests rely on both: the message count of 1 comes from here, and "chat" is the id that
  // group-only commands refuse.
  void SetUp() override {
    core::Group group;
    group.id = "g";
    group.name = "Familia";
    group.description = "Fotos";
    ASSERT_TRUE(core::upsert_group(node.store(), group));
    core::ChatMessage m;
    m.group_id = "g";
    m.id = "m1";
    m.sender_peer_id = Bytes(38, 7);
    m.timestamp = 5;
    ASSERT_TRUE(core::insert_message(node.store(), m));
    core::DirectChatRow chat;
    chat.chat_id = "chat";
    ASSERT_TRUE(core::insert_direct_chat(node.store(), chat));
  }
  json replication(const std::string& group_id = "g") {
    return answer_json(node.call(get_group_replication, "get_group_replication", {{"groupId", group_id}}));
  }
  /// `writer` wrote in "g", which travels in the clear: the group's proof counts it.
  void wrote(const p2p::PeerId& writer) {
    core::ChatMessage m;
    m.group_id = "g";
    // The writer is part of the id, so several writers in one test give distinct messages.
    m.id = "de-" + writer.to_base58();
    m.sender_peer_id = writer.to_bytes();
    m.timestamp = 6;
    m.seal = Bytes(103, 1);
    m.text = "hola";
    ASSERT_TRUE(core::insert_message(node.store(), m));
  }
  // The peer always becomes a known Nerve node, but joins the connected list only on request. With
  // false it raises total_known_nerves and leaves queryable_nerves as it was.
  p2p::PeerId nerve(bool connected) {
    auto peer = p2p::PeerId::random();
    node.env.state.nerve_peer_ids->insert(peer);
    if (connected) node.connected.push_back(peer);
    return peer;
  }
};

TEST_F(GroupStatusTest, ReplicationWithoutQueryableNervesAsksNobody) {
  // The whole object is compared, so adding, renaming or dropping a member of the answer fails
  // here. The message count of 1 is the message stored by SetUp.
  json none = replication();
  EXPECT_EQ(none, json::parse(R"({"group_id":"g","group_name":"Familia","description":"Fotos","message_count":1,
      "replication":0,"target":3,"syncing":false,"nerves_with_group":[],"has_nerves":false,
      "total_known_nerves":0,"queryable_nerves":0})"));
  nerve(false);
  json unreachable = replication();
  EXPECT_EQ(unreachable["has_nerves"], true);
  EXPECT_EQ(unreachable["total_known_nerves"], 1);
  EXPECT_EQ(unreachable["queryable_nerves"], 0);
  EXPECT_TRUE(node.replica_queries.empty()) << "no connected Nerve node: no query";
  // An id without a group row still gets an answer with an empty name, not a failure.
  EXPECT_EQ(replication("unknown")["group_name"], "") << "a group the node does not hold";
}

// The figure is the larger of two numbers: how many nodes confirmed holding the group, and the
// highest replication a confirming node reported. Figures 1 and 5 from two holders give max(2, 5)
// = 5, while three holders reporting 0 give max(3, 0) = 3. A node that does not hold the group
// adds nothing: its 9 and its syncing flag are both ignored, leaving max(1, 2) = 2 and syncing
// false.
TEST_F(GroupStatusTest, ReplicationIsTheLargerOfConfirmationsAndReportedFigures) {
  struct Case {
    std::string name;
    std::vector<std::optional<core::ReplQueryResponse>> answers;  // nothing: the receiver fails
    std::uint64_t replication;
    std::size_t confirmed;
    bool syncing;
  };
  const Case cases[] = {
      {"figures 1 and 5", {holds(1), holds(5)}, 5, 2, false},
      {"three with figure 0", {holds(0), holds(0), holds(0)}, 3, 3, false},
      {"one does not hold it", {holds(2), core::ReplQueryResponse{false, 0, 9, true}}, 2, 1, false},
      {"one still syncing, one failing", {holds(1, true), std::nullopt}, 1, 1, true},
  };
  for (const Case& c : cases) {
    // Each case gets its own node, because the peers and recorded queries of an earlier case would
    // otherwise add to the counts checked below.
    GroupNode fresh;
    core::Group group;
    group.id = "g";
    ASSERT_TRUE(core::upsert_group(fresh.store(), group));
    std::vector<std::string> holders;
    for (const auto& answer : c.answers) {
      auto peer = p2p::PeerId::random();
      fresh.env.state.nerve_peer_ids->insert(peer);
      fresh.connected.push_back(peer);
      // A peer given no entry here is still known and connected, so it is asked, and its receiver
      // then fails.
      if (answer) fresh.replicas[peer] = *answer;
    }
    fresh.connected.push_back(p2p::PeerId::random());  // connected, not a Nerve node
    json answer = answer_json(fresh.call(get_group_replication, "get_group_replication", {{"groupId", "g"}}));
    EXPECT_EQ(answer["replication"], c.replication) << c.name;
    EXPECT_EQ(answer["nerves_with_group"].size(), c.confirmed) << c.name;
    EXPECT_EQ(answer["syncing"], c.syncing) << c.name;
    // Counts the nodes that could be asked, not those that answered: the last case has two
    // queryable nodes and one confirmation.
    EXPECT_EQ(answer["queryable_nerves"], c.answers.size()) << c.name;
    // All nodes are asked in a single query carrying the list of peers, not in one query for each
    // peer.
    ASSERT_EQ(fresh.replica_queries.size(), 1u) << c.name;
    EXPECT_EQ(fresh.replica_queries[0].size(), c.answers.size()) << "only Nerve nodes are asked: " << c.name;
  }
}

// The receivers share one 10 s window on the hand-driven clock.
TEST(ReplicaTally, OneSilentNodeUsesUpTheWindowAndLaterAnswersAreNotRead) {
  // Time moves only through advance, so the edge of the window can be hit to the millisecond
  // without waiting.
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  const auto a = p2p::PeerId::random(), silent = p2p::PeerId::random(), late = p2p::PeerId::random();
  auto [a_tx, a_rx] = p2p::oneshot<Result<core::ReplQueryResponse>>();
  // This sender never sends, yet it stays in scope until the test ends, so its receiver goes on
  // waiting until the window runs out.
  auto [silent_tx, silent_rx] = p2p::oneshot<Result<core::ReplQueryResponse>>();
  auto [late_tx, late_rx] = p2p::oneshot<Result<core::ReplQueryResponse>>();
  std::vector<ReplicaReceiver> receivers;
  receivers.push_back(std::move(a_rx));
  receivers.push_back(std::move(silent_rx));
  receivers.push_back(std::move(late_rx));
  // Peers and receivers are matched by position, so the receivers must be pushed in the same order
  // as the ids listed here.
  auto tally = tally_replica_answers({a, silent, late}, std::move(receivers), timers);
  p2p::CountingWaker waker;
  auto cx = waker.context();

  ASSERT_TRUE(tally->poll(cx).is_pending());
  a_tx.send(holds(4));
  late_tx.send(holds(7));  // already there, but behind the silent one
  // Two of the three answers have arrived, but the tally reads the receivers in order: it takes
  // the first and then waits on the silent one.
  ASSERT_TRUE(tally->poll(cx).is_pending());
  timers->advance(std::chrono::milliseconds(9999));
  ASSERT_TRUE(tally->poll(cx).is_pending());
  // 9999 ms left the tally pending and this one makes 10000, so the window closes at exactly 10 s.
  timers->advance(std::chrono::milliseconds(1));
  auto done = tally->poll(cx);
  ASSERT_TRUE(done.is_ready());
  // The late answer sat in its channel and was still not counted. Had it been read, two nodes
  // would have responded and the replication would be 7 instead of max(1, 4) = 4.
  EXPECT_EQ(done->responded, 1u);
  EXPECT_EQ(done->nerves_with_group, (std::vector<std::string>{a.to_base58()}));
  EXPECT_EQ(done->replication(), 4u);
  (void)silent_tx;
}

// The lower bound of each tier belongs to it: below 0.15 is blocked, from 0.15 up to but not
// including 0.3 is limited, and from 0.3 on is normal. Media is refused only to the blocked tier,
// so 0.1499 and 0.15 differ in both results.
TEST(PostingLimits, TiersByScore) {
  struct Case {
    double score;
    const char* tier;
    bool media;
  };
  for (const Case& c : {Case{0.0, "blocked", false}, Case{0.1499, "blocked", false}, Case{0.15, "limited", true},
                        Case{0.2999, "limited", true}, Case{0.3, "normal", true}, Case{1.0, "normal", true}}) {
    const PostingLimits limits = posting_limits_for(c.score);
    EXPECT_EQ(limits.rate_limit, c.tier) << c.score;
    EXPECT_EQ(limits.can_post_media, c.media) << c.score;
  }
}

TEST_F(GroupStatusTest, ReputationStartsTheUsersRowAndAnswersItsTier) {
  json limits = answer_json(node.call(get_group_reputation, "get_group_reputation", {{"groupId", "g"}}));
  // The expected tier is worked out from the score in the answer, so the test does not depend on
  // which score a new row starts with.
  const PostingLimits expected = posting_limits_for(limits["my_score"].get<double>());
  EXPECT_EQ(limits["rate_limit"], expected.rate_limit);
  EXPECT_EQ(limits["can_post_media"], expected.can_post_media);
  auto reader = node.store().acquire_read_connection();
  // No row was written by the test, so the one found was created by the command itself. The id can
  // be joined into the SQL text because base58 has no quote character.
  auto rows = reader->prepare("SELECT COUNT(*) FROM reputation WHERE group_id = 'g' AND peer_id = '" +
                              node.peer_id.to_base58() + "'");
  ASSERT_TRUE(rows && rows->step().value_or(false));
  EXPECT_EQ(rows->column_int(0).value_or(0), 1);
}

// Asking for the state of a group the tracker does not follow must not start following it. That is
// why the first answer says 0 messages although SetUp stored one.
TEST_F(GroupStatusTest, SyncStateRecordsTheLocalCountOnlyForFollowedGroups) {
  json untracked = answer_json(node.call(get_group_sync_state, "get_group_sync_state", {{"groupId", "g"}}));
  EXPECT_EQ(untracked, json::parse(R"({"group_id":"g","state":"syncing","messages":0,"sources_asked":0,
      "sources_answered":0,"filling":false,"rev":0})"));
  // From here on the tracker follows "g", and the same command now records the stored count before
  // answering.
  node.env.state.group_sync_tracker->update([&](core::GroupSyncTracker& tracker) {
    tracker.begin_sync("g", 0, false, node.env.state.timers->now());
  });
  json tracked = answer_json(node.call(get_group_sync_state, "get_group_sync_state", {{"groupId", "g"}}));
  EXPECT_EQ(tracked["state"], "syncing");
  EXPECT_EQ(tracked["messages"], 1) << "the stored count is recorded in the tracker";
  EXPECT_EQ(answer_json(node.call(get_group_sync_state, "get_group_sync_state", {{"groupId", "chat"}}))["state"],
            "syncing")
      << "a private chat is answered too";
}

// Somebody counts once they have both written in the group and been found by a lookup. Devices are
// reduced to their account first, so two devices of one friend are one person.
TEST_F(GroupStatusTest, MemberCountIsPeopleCachedForTwoMinutesAndKeptAcrossARestart) {
  const testing::TestAccount friend_account;
  wrote(friend_account.peer());
  node.members = {node.peer_id, friend_account.device_in(*node.env.state.device_registry),
                  friend_account.device_in(*node.env.state.device_registry), p2p::PeerId::random()};
  const auto newcomer = p2p::PeerId::random(), later = p2p::PeerId::random(), last = p2p::PeerId::random();
  // All three write before the first count, which is still 2: a message alone does not make a
  // member until a lookup finds its writer.
  for (const auto& writer : {newcomer, later, last}) wrote(writer);
  auto count = [&](const std::string& id) {
    return answer_json(node.call(get_group_members_count, "get_group_members_count", {{"groupId", id}}));
  };
  EXPECT_EQ(count("chat"), 2) << "a private chat is two people";
  // The answer for a private chat is fixed, so no lookup is spent on it.
  EXPECT_EQ(node.member_lookups, 0);
  EXPECT_EQ(count("g"), 2) << "this node and the friend's two devices once; a stranger proves nothing";
  EXPECT_EQ(node.member_lookups, 1);
  // Changed before the clock moves, so that an answer of 2 can only come from the cache; a new
  // lookup would give 3.
  node.members = {node.peer_id, newcomer};
  auto* timers = dynamic_cast<p2p::ManualTimerSource*>(node.env.state.timers.get());
  ASSERT_NE(timers, nullptr);
  timers->advance(std::chrono::seconds(119));
  EXPECT_EQ(count("g"), 2) << "119 s old: still answered";
  EXPECT_EQ(node.member_lookups, 1);
  timers->advance(std::chrono::seconds(1));
  EXPECT_EQ(count("g"), 3) << "120 s old: asked again; the friend, offline now, still counts, and the newcomer joins";
  EXPECT_EQ(node.member_lookups, 2);

  // This node is missing from the list on purpose. The five are this node, the friend, the
  // newcomer and the two found now.
  node.members = {later, last};
  timers->advance(std::chrono::seconds(120));
  EXPECT_EQ(count("g"), 5) << "two more found, and this node counts before it announced itself";
  // A restart: nothing cached, and a lookup before anyone announced finds nobody else.
  node.env.state.member_count_cache = std::make_shared<MemberCountCache>();
  node.members = {node.peer_id};
  EXPECT_EQ(count("g"), 5) << "the people found before the restart stay members";
  // Two lookups up to the 120 s mark, a third after the next 120 s and a fourth after the restart;
  // the repeated count below adds none.
  EXPECT_EQ(node.member_lookups, 4);
  EXPECT_EQ(count("g"), 5) << "and it is cached like any count";
  EXPECT_EQ(node.member_lookups, 4);
}

// Whether everyone else left, for the screen's line: no while nobody else was met (a count of one
// all the same) and while the friend met is there, nor in a private chat; yes once the friend left
// by a signed leave.
TEST_F(GroupStatusTest, AloneOnlyOnceTheOneMetLeftByASignedLeave) {
  const testing::TestAccount friend_account;
  auto alone = [&](const std::string& id) {
    return answer_json(node.call(get_group_alone, "get_group_alone", {{"groupId", id}}));
  };
  // With only itself to be found the node counts one person, yet that is not being alone: somebody
  // must have been met first.
  node.members = {node.peer_id};
  EXPECT_EQ(answer_json(node.call(get_group_members_count, "get_group_members_count", {{"groupId", "g"}})), 1);
  EXPECT_EQ(alone("g"), false) << "nobody else met yet";
  // The clock has not moved, so without a new cache the next count would still answer the stored 1
  // and never look up the friend.
  node.env.state.member_count_cache = std::make_shared<MemberCountCache>();
  wrote(friend_account.peer());
  node.members = {node.peer_id, friend_account.device_in(*node.env.state.device_registry)};
  // This count is also a needed step: its lookup finds the friend, and the people found are kept,
  // which gives the later leave somebody to remove.
  EXPECT_EQ(answer_json(node.call(get_group_members_count, "get_group_members_count", {{"groupId", "g"}})), 2);
  EXPECT_EQ(alone("g"), false) << "the friend is there";
  const auto now = core::store_now_seconds();
  const auto leave = core::signed_member_leave(friend_account.key, "g", now);
  // The leave is first kept in the store and then handed to the member count. The signing time
  // comes from the store's clock in seconds, while the count is given the time of the node's timer
  // source.
  ASSERT_TRUE(core::keep_member_leaves(node.store(), std::span(&leave, 1), now));
  ASSERT_TRUE(take_signed_leaves(member_count_sources(node.env.state, node.store()), "g", {leave},
                                 node.env.state.timers->now()));
  EXPECT_EQ(alone("g"), true);
  EXPECT_EQ(alone("chat"), false);
}

TEST_F(GroupStatusTest, FailureSentences) {
  // The member count and the alone question have no private chat refusal here, because both answer
  // for a private chat.
  const testing::FailureCase cases[] = {
      {get_group_replication, "get_group_replication", {{"groupId", "chat"}}, kPrivateChatRefusal},
      {get_group_reputation, "get_group_reputation", {{"groupId", "chat"}}, kPrivateChatRefusal},
      {get_group_replication, "get_group_replication", json::object(),
       "command get_group_replication missing required key groupId"},
      {get_group_members_count, "get_group_members_count", json::object(),
       "command get_group_members_count missing required key groupId"},
      {get_group_alone, "get_group_alone", json::object(), "command get_group_alone missing required key groupId"},
  };
  testing::expect_failures(node, cases);
  // A key of the wrong type is reported differently from a missing one. Only the start of the
  // sentence is compared, which leaves the wording of the detail after it free.
  EXPECT_TRUE(failure_of(node.call(get_group_sync_state, "get_group_sync_state", {{"groupId", 5}}))
                  .starts_with("invalid args `groupId` for command `get_group_sync_state`"));
}

}  // namespace
}  // namespace corvetail::app
