// The live outbox with its table: a send's row outlives gossip's taking it by the settle time (a
// process killed meanwhile sends it again after its restart), what leaves memory otherwise leaves
// the table, and what the table holds at start-up comes back (and goes out once someone of the
// topic listens), judged by chat or group and by age.
#include <gtest/gtest.h>

#include "app/swarm_task/messages/live_outbox.hpp"
#include "core/identity/topics.hpp"
#include "core/store/groups.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/app/swarm_task/fake_gossip.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using testing::FakeGossip;
using Published = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kNow = 1'700'000'000;

class LiveOutboxStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::open_store(folder.path() / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    store = *opened;
  }
  void chat(const std::string& id, std::int64_t state = 2) {
    core::DirectChatRow row;
    row.chat_id = id;
    row.peer = Bytes{1, 2, 3};
    row.name = id;
    row.state = state;
    ASSERT_TRUE(core::insert_direct_chat(*store, row));
  }
  void group(const std::string& id) {
    core::Group row;
    row.id = id;
    row.name = id;
    ASSERT_TRUE(core::upsert_group(*store, row));
  }
  void row(const std::string& msg_id, const std::string& chat_id, std::int64_t created_at) {
    ASSERT_TRUE(core::enqueue_live_outbox(*store, msg_id, chat_id, Bytes(msg_id.begin(), msg_id.end()), created_at));
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    const auto stored_rows = core::list_live_outbox(*store);
    for (const auto& stored : *stored_rows) ids.push_back(stored.msg_id);
    return ids;
  }
  /// An outbox on the hand-driven clock `now`.
  LiveOutbox outbox_with(LiveOutboxLimits limits = {}) {
    return LiveOutbox(limits, [this] { return now; });
  }
  static void in_place(std::function<void()> job) { job(); }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  FakeGossip gossip;
  p2p::Instant now{};
};

TEST_F(LiveOutboxStoreTest, ASendSavedBeforeARestartGoesOutAfterItAndItsRowGoesOnceSettled) {
  chat("chat-a");
  group("casa");
  row("m1", "chat-a", kNow - 10);
  row("m2", "chat-a", kNow - 5);
  row("g1", "casa", kNow - 7);

  // The restarted node: a fresh outbox brought back from the table.
  auto outbox = outbox_with();
  EXPECT_EQ(outbox.restore(store, in_place, kNow), 3u);
  const auto chat_topic = core::group_topic("chat-a");
  const auto group_topic = core::group_topic("casa");
  EXPECT_EQ(outbox.waiting(chat_topic), 2u);
  EXPECT_EQ(outbox.waiting(group_topic), 1u);

  gossip.listeners = {chat_topic, group_topic};
  EXPECT_EQ(outbox.flush(gossip), (FlushCounts{3, 0, 0}));
  EXPECT_EQ(gossip.published, (Published{{group_topic, "g1"}, {chat_topic, "m1"}, {chat_topic, "m2"}}));
  EXPECT_EQ(stored_ids().size(), 3u) << "taken by gossip is not out yet";
  EXPECT_EQ(outbox.settling(), 3u);
  now += kLiveSettleTime - 1s;
  outbox.settle();
  EXPECT_EQ(stored_ids().size(), 3u);
  now += 1s;
  outbox.settle();
  EXPECT_TRUE(stored_ids().empty()) << "settled, the rows go";
  EXPECT_EQ(outbox.settling(), 0u);
}

// A process killed while what gossip took still crosses its queues and sockets: the next start
// publishes those sends again (the receivers drop the repeat), in the order they were written.
TEST_F(LiveOutboxStoreTest, SendsTakenJustBeforeAKillGoAgainAfterTheRestart) {
  group("casa");
  const auto topic = core::group_topic("casa");
  gossip.listeners.insert(topic);
  {
    auto killed = outbox_with();
    killed.attach_store(store, in_place);
    for (const auto* id : {"a", "b", "c"}) {
      row(id, "casa", kNow);
      EXPECT_EQ(killed.publish(gossip, topic, LiveAudience::Group, id, Bytes{'x'}, kNow), LiveOutcome::Published);
    }
    now += kLiveSettleTime;
    row("d", "casa", kNow + 30);
    // The next send settles the three before it; then the process dies.
    EXPECT_EQ(killed.publish(gossip, topic, LiveAudience::Group, "d", Bytes{'d'}, kNow + 30), LiveOutcome::Published);
  }
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"d"});
  gossip.published.clear();
  auto restarted = outbox_with();
  EXPECT_EQ(restarted.restore(store, in_place, kNow + 40), 1u);
  restarted.flush(gossip, topic);
  EXPECT_EQ(gossip.published, (Published{{topic, "d"}}));
}

TEST_F(LiveOutboxStoreTest, RestoreKeepsRowsOfLiveChatsAndHeldGroupsAtMostAWeekOld) {
  chat("activo");
  chat("bloqueado", 3);
  group("casa");
  struct Case {
    const char* msg_id;
    const char* to;
    std::int64_t created_at;
    bool kept;
  };
  const Case cases[] = {
      {"vigente", "activo", kNow - kLiveOutboxMaxAgeSeconds, true},
      {"caducado", "activo", kNow - kLiveOutboxMaxAgeSeconds - 1, false},
      {"de-bloqueado", "bloqueado", kNow, false},
      {"sin-chat", "desconocido", kNow, false},
      {"de-grupo", "casa", kNow, true},
      {"grupo-caducado", "casa", kNow - kLiveOutboxMaxAgeSeconds - 1, false},
      // A group left or deleted has no row any more.
      {"grupo-dejado", "dejado", kNow, false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    row(c.msg_id, c.to, c.created_at);
    if (c.kept) expected.emplace_back(c.msg_id);
  }
  auto outbox = outbox_with();
  EXPECT_EQ(outbox.restore(store, in_place, kNow), expected.size());
  auto kept = stored_ids();
  std::ranges::sort(kept);
  std::ranges::sort(expected);
  EXPECT_EQ(kept, expected);
}

TEST_F(LiveOutboxStoreTest, SendsThatLeaveMemoryOtherwiseLeaveTheTableAtOnce) {
  chat("c");
  const auto topic = core::group_topic("c");
  auto outbox = outbox_with(LiveOutboxLimits{.chat_topic_sends = 2});
  outbox.attach_store(store, in_place);
  // Rows are written by the sender before the network task sees the send.
  row("fallido", "c", kNow);
  gossip.refusals[topic] = {FakeGossip::Kind::MessageTooLarge};
  EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::PrivateChat, "fallido", {1}, kNow), LiveOutcome::Failed);
  EXPECT_TRUE(stored_ids().empty());

  // A chat keeps its newest sends: the oldest gives way, row and all.
  for (const auto* id : {"1", "2", "3"}) {
    row(id, "c", kNow);
    EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::PrivateChat, id, {1}, kNow), LiveOutcome::Waiting);
  }
  EXPECT_EQ(outbox.waiting(topic), 2u);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"2", "3"}));
}

// A burst bounds the rows that wait to settle: past the bound the longest settled go first.
TEST_F(LiveOutboxStoreTest, PastItsBoundTheOldestTakenRowGoesBeforeItsTime) {
  group("g");
  const auto topic = core::group_topic("g");
  auto outbox = outbox_with(LiveOutboxLimits{.settling_rows = 2});
  outbox.attach_store(store, in_place);
  gossip.listeners.insert(topic);
  for (const auto* id : {"1", "2", "3"}) {
    row(id, "g", kNow);
    EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::Group, id, {1}, kNow), LiveOutcome::Published);
  }
  EXPECT_EQ(outbox.settling(), 2u);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"2", "3"}));
}

// An id sent again after gossip took it (an album card published anew) keeps the row of the
// later send when the earlier one settles.
TEST_F(LiveOutboxStoreTest, AnIdSentAgainKeepsItsRowPastTheEarlierSettling) {
  group("g");
  const auto topic = core::group_topic("g");
  auto outbox = outbox_with();
  outbox.attach_store(store, in_place);
  gossip.listeners.insert(topic);
  row("tarjeta", "g", kNow);
  EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::Group, "tarjeta", {1}, kNow), LiveOutcome::Published);
  now += 10s;
  gossip.listeners.clear();
  row("tarjeta", "g", kNow + 10);
  EXPECT_EQ(outbox.publish(gossip, topic, LiveAudience::Group, "tarjeta", {2}, kNow + 10), LiveOutcome::Waiting);
  now += kLiveSettleTime;
  outbox.settle();
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"tarjeta"});
  EXPECT_EQ(outbox.waiting(topic), 1u);
}

TEST_F(LiveOutboxStoreTest, AnEnqueuedSendKeepsTimeOrderAndReplacesItsEarlierSelf) {
  auto outbox = outbox_with();
  const std::string topic = "t";
  outbox.enqueue(topic, LiveAudience::Group, "tarde", Bytes{'2'}, 20);
  outbox.enqueue(topic, LiveAudience::Group, "pronto", Bytes{'1'}, 10);
  outbox.enqueue(topic, LiveAudience::Group, "igual", Bytes{'3'}, 20);
  outbox.enqueue(topic, LiveAudience::Group, "pronto", Bytes{'1'}, 10);
  EXPECT_EQ(outbox.waiting(topic), 3u);
  gossip.listeners.insert(topic);
  outbox.flush(gossip, topic);
  EXPECT_EQ(gossip.published, (Published{{topic, "1"}, {topic, "2"}, {topic, "3"}}));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
