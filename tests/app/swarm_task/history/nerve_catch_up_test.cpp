// The history requests a Nerve identification offers, over a real store and the network
// task's command queue.
#include "app/swarm_task/history/nerve_catch_up.hpp"

#include <gtest/gtest.h>

#include "core/store/settings.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::new_peer;

constexpr const char* kGroup = "0123456789abcdef0123456789abcdef";

class NerveCatchUpTest : public ::testing::Test {
 protected:
  NerveCatchUpTest() {
    auto opened = core::open_store(folder.path() / "db");
    if (!opened) throw std::runtime_error(opened.error().message);
    parts.store = *opened;
    auto [tx, rx] = p2p::channel<SwarmCommand>(4);
    parts.commands = std::move(tx);
    commands.emplace(std::move(rx));
    parts.unix_now = [] { return std::int64_t{1'700'000'000}; };
  }

  void exec(const std::string& sql) {
    auto writer = parts.store->lock_writer();
    ASSERT_TRUE(writer->exec(sql));
  }
  void open(const std::optional<std::string>& group) {
    parts.open_group = [group] { return group; };
  }
  /// "group after" for every history request queued, in order.
  std::vector<std::string> requested() {
    std::vector<std::string> asked;
    while (auto command = commands->try_recv()) {
      auto* history = std::get_if<command::RequestHistory>(&command->value);
      if (!history) continue;
      EXPECT_EQ(history->peer, nerve);
      EXPECT_TRUE(std::holds_alternative<command::HistoryToSaver>(history->route));
      asked.push_back(history->group_id + " " + std::to_string(history->since));
    }
    return asked;
  }

  corvetail::testing::TempFolder folder;
  NerveCatchUp parts;
  std::optional<SwarmCommandReceiver> commands;
  p2p::PeerId nerve = new_peer();
};

// The newest second is asked whole: a burst may have left it held only in part.
TEST_F(NerveCatchUpTest, TheOpenGroupIsAskedFromTheOlderOfItsNewestSecondAndItsWatermark) {
  exec(std::string("INSERT INTO messages (id, group_id, timestamp) VALUES ('m1', '") + kGroup + "', 1699990000)");
  open(kGroup);
  catch_up_from_nerve(parts, nerve, true);
  EXPECT_EQ(requested(), std::vector<std::string>{std::string(kGroup) + " 1699989999"});

  parts.live_recheck->open(kGroup, 1699990000, 1699980000);  // watermark 1699979880
  catch_up_from_nerve(parts, nerve, false);
  EXPECT_EQ(requested(), std::vector<std::string>{std::string(kGroup) + " 1699979880"});
  EXPECT_EQ(parts.live_recheck->watermark_for(kGroup), 1'700'000'000 - core::LiveRecheck::kWatermarkLag)
      << "the catch-up marks the record seen";
}

// Woken from a pause of 150 s, the program took the text typed meanwhile and it went out at once:
// a Nerve met in the two minutes after the wake is asked for the open group and the private
// chats from their last row before the pause, not from that text; later, from the newest row.
TEST_F(NerveCatchUpTest, JustAfterAWakeTheConversationsAreAskedFromBeforeThePause) {
  constexpr std::int64_t kPaused = 1'699'990'000, kWoke = kPaused + 150;
  exec("INSERT INTO direct_chats (chat_id, state, created_at) VALUES ('chat', 2, 1)");
  for (const std::string& id : {std::string(kGroup), std::string("chat")}) {
    // the others' row before the pause, and the node's own at the wake, out (not in the outbox)
    exec("INSERT INTO messages (id, group_id, timestamp) VALUES ('" + id + "-antes', '" + id + "', 1699989990), ('" +
         id + "-al-volver', '" + id + "', 1699990150)");
  }
  parts.wake_horizon->note_pause(kPaused, kWoke);
  open(kGroup);
  std::int64_t now = kWoke + 5;
  parts.unix_now = [&now] { return now; };
  catch_up_from_nerve(parts, nerve, true);
  EXPECT_EQ(requested(), (std::vector<std::string>{std::string(kGroup) + " 1699989989", "chat 1699989989"}));
  now = kWoke + core::WakeHorizon::kAfterWake;
  catch_up_from_nerve(parts, nerve, false);
  EXPECT_EQ(requested(), (std::vector<std::string>{std::string(kGroup) + " 1699990149", "chat 1699990149"}));
}

TEST_F(NerveCatchUpTest, AnEmptyGroupIsAskedFromZeroUnlessItsOwnBackfillFillsIt) {
  open(kGroup);
  catch_up_from_nerve(parts, nerve, true);
  EXPECT_EQ(requested(), std::vector<std::string>{std::string(kGroup) + " 0"});
  ASSERT_TRUE(core::set_config(*parts.store, core::fill_mark_key(kGroup), "1"));
  catch_up_from_nerve(parts, nerve, true);
  EXPECT_TRUE(requested().empty());
}

TEST_F(NerveCatchUpTest, WithoutAnOpenGroupOnlyThePrivateChatsThatAreNotBlockedAreAsked) {
  exec("INSERT INTO direct_chats (chat_id, state, created_at) VALUES ('chat-b', 2, 20), ('chat-a', 2, 10), "
       "('chat-blocked', 3, 5)");
  exec("INSERT INTO messages (id, group_id, timestamp) VALUES ('m2', 'chat-b', 1699995000)");
  open(std::nullopt);
  catch_up_from_nerve(parts, nerve, true);
  EXPECT_EQ(requested(), (std::vector<std::string>{"chat-a 0", "chat-b 1699994999"}));
}

TEST_F(NerveCatchUpTest, AFullQueueStopsTheRound) {
  exec("INSERT INTO direct_chats (chat_id, state, created_at) VALUES ('c1', 2, 1), ('c2', 2, 2), ('c3', 2, 3), "
       "('c4', 2, 4), ('c5', 2, 5), ('c6', 2, 6)");
  open(kGroup);
  catch_up_from_nerve(parts, nerve, true);
  EXPECT_EQ(requested().size(), 4u) << "the queue's room; the rest is dropped with a warning";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
