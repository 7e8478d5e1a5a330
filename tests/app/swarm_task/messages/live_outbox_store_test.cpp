// The live outbox with its table: what leaves memory leaves the table, and what the table holds
// at start-up comes back (and goes out once someone of the chat listens), judged by chat and age.
#include <gtest/gtest.h>

#include "app/swarm_task/messages/live_outbox.hpp"
#include "core/identity/topics.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/app/swarm_task/fake_gossip.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::FakeGossip;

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
  void row(const std::string& msg_id, const std::string& chat_id, std::int64_t created_at) {
    ASSERT_TRUE(core::enqueue_live_outbox(*store, msg_id, chat_id, Bytes(msg_id.begin(), msg_id.end()), created_at));
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    const auto stored_rows = core::list_live_outbox(*store);
    for (const auto& stored : *stored_rows) ids.push_back(stored.msg_id);
    return ids;
  }
  static void in_place(std::function<void()> job) { job(); }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  FakeGossip gossip;
};

TEST_F(LiveOutboxStoreTest, ASendSavedBeforeARestartGoesOutAfterIt) {
  chat("chat-a");
  row("m1", "chat-a", kNow - 10);
  row("m2", "chat-a", kNow - 5);

  // The restarted node: a fresh outbox brought back from the table.
  LiveOutbox outbox;
  EXPECT_EQ(outbox.restore(store, in_place, kNow), 2u);
  const auto topic = core::group_topic("chat-a");
  EXPECT_EQ(outbox.waiting(topic), 2u);

  gossip.listeners.insert(topic);
  EXPECT_EQ(outbox.flush(gossip, topic), (FlushCounts{2, 0, 0}));
  EXPECT_EQ(gossip.published, (std::vector<std::pair<std::string, std::string>>{{topic, "m1"}, {topic, "m2"}}));
  EXPECT_TRUE(stored_ids().empty()) << "what went out leaves the table too";
}

TEST_F(LiveOutboxStoreTest, RestoreDropsRowsOfGoneOrBlockedChatsAndOlderThanAWeek) {
  chat("activo");
  chat("bloqueado", 3);
  row("vigente", "activo", kNow - kLiveOutboxMaxAgeSeconds);
  row("caducado", "activo", kNow - kLiveOutboxMaxAgeSeconds - 1);
  row("de-bloqueado", "bloqueado", kNow);
  row("sin-chat", "desconocido", kNow);
  LiveOutbox outbox;
  EXPECT_EQ(outbox.restore(store, in_place, kNow), 1u);
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"vigente"});
}

TEST_F(LiveOutboxStoreTest, SendsThatLeaveMemoryLeaveTheTable) {
  chat("c");
  const auto topic = core::group_topic("c");
  LiveOutbox outbox(1'000, 2);
  outbox.attach_store(store, in_place);
  // Rows are written by the sender before the network task sees the send.
  row("publicado", "c", kNow);
  gossip.listeners.insert(topic);
  EXPECT_EQ(outbox.publish(gossip, topic, "publicado", {1}, kNow), LiveOutcome::Published);
  gossip.listeners.clear();
  row("fallido", "c", kNow);
  gossip.refusals[topic] = {FakeGossip::Kind::MessageTooLarge};
  EXPECT_EQ(outbox.publish(gossip, topic, "fallido", {1}, kNow), LiveOutcome::Failed);
  EXPECT_TRUE(stored_ids().empty());

  // A chat keeps its newest sends: the oldest gives way, row and all.
  for (const auto* id : {"1", "2", "3"}) {
    row(id, "c", kNow);
    EXPECT_EQ(outbox.publish(gossip, topic, id, {1}, kNow), LiveOutcome::Waiting);
  }
  EXPECT_EQ(outbox.waiting(topic), 2u);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"2", "3"}));
}

TEST_F(LiveOutboxStoreTest, AnEnqueuedSendKeepsTimeOrderAndReplacesItsEarlierSelf) {
  LiveOutbox outbox;
  const std::string topic = "t";
  outbox.enqueue(topic, "tarde", Bytes{'2'}, 20);
  outbox.enqueue(topic, "pronto", Bytes{'1'}, 10);
  outbox.enqueue(topic, "igual", Bytes{'3'}, 20);
  outbox.enqueue(topic, "pronto", Bytes{'1'}, 10);
  EXPECT_EQ(outbox.waiting(topic), 3u);
  gossip.listeners.insert(topic);
  outbox.flush(gossip, topic);
  EXPECT_EQ(gossip.published,
            (std::vector<std::pair<std::string, std::string>>{{topic, "1"}, {topic, "2"}, {topic, "3"}}));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
