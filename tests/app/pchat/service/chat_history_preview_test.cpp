// A private chat's history preview on a node whose network task is answered by the test: the
// outcomes of the chat checks, the run asked for and refused, and the run's end.
#include "app/pchat/service/chat_history_preview.hpp"

#include <gtest/gtest.h>

#include "core/store/groups_archive.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/preview_mark.hpp"
#include "core/store/settings.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"
#include "tests/app/state/recording_group_neighbours.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using app::testing::TaskDriver;

// The log lines show only the first eight characters, 01234567.
const std::string kChat = "0123456789abcdef0123456789abcdef";

class ChatPreviewTest : public ::testing::Test {
 protected:
  // The recorder replaces the neighbours, so a test can check whether the chat was registered.
  void SetUp() override { state.groups->set_neighbours(wishes); }
  // Creates the chat together with its preview setting. Without that setting a preview ends before
  // asking for a run, so a test that wants this case deletes it afterwards.
  void chat(std::int64_t chat_state) {
    core::DirectChatRow row;
    row.chat_id = kChat;
    row.peer = Bytes(38, 1);
    row.state = chat_state;
    row.created_at = 1;
    ASSERT_TRUE(core::insert_direct_chat(node.store(), row));
    ASSERT_TRUE(core::set_config(node.store(), core::preview_mark_key(kChat), "0"));
  }
  /// Runs the preview, answering the network task; when a run was asked, it ends with `end`
  /// (after another group's end, which must not count). True: retry.
  bool answer(std::optional<core::BackfillOutcome> end) {
    bool retry = false;
    bool answered = false;
    // Takes the state by value and the two flags by reference. They are declared before the
    // driver, so they outlive the coroutine that writes to them.
    auto task = [](AppState state, bool& retry, bool& answered) -> p2p::Task<void> {
      auto running = run_chat_history_preview(
          state, [] { return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; }); },
          PreviewEntry{kChat, 0, 1, 0, 0});
      retry = co_await std::move(running);
      answered = true;
    };
    TaskDriver driver(timers(), p2p::boxed(task(state, retry, answered)));
    // The driver's creation has already polled the task once, so a request to the network task may
    // be waiting; it is answered here and the next poll carries on with the reply.
    node.serve_network();
    driver.poll();
    // A preview settled by its checks, or refused, has answered already and waits for no end, so
    // nothing is recorded for it.
    if (end && !answered) {
      state.history_run_ends->record("another", core::BackfillOutcome::Done);
      driver.poll();
      EXPECT_FALSE(answered) << "another group's end";
      state.history_run_ends->record(kChat, *end);
      driver.poll();
    }
    EXPECT_TRUE(answered);
    return retry;
  }
  std::shared_ptr<p2p::ManualTimerSource> timers() {
    // The cast is not checked at run time: it holds because the node's state is built on the
    // hand-driven clock.
    return std::static_pointer_cast<p2p::ManualTimerSource>(state.timers);
  }
  bool preview_mark() { return core::get_config(node.store(), core::preview_mark_key(kChat)).value().has_value(); }

  app::testing::GroupNode node;
  // Refers into node, which therefore has to be declared first.
  AppState& state = node.env.state;
  std::shared_ptr<app::testing::RecordingGroupNeighbours> wishes = std::make_shared<app::testing::RecordingGroupNeighbours>();
  p2p::testing::LogCapture log;
};

TEST_F(ChatPreviewTest, TheChecksSettleOrRetryBeforeAnyRunIsAsked) {
  EXPECT_FALSE(answer(std::nullopt)) << "no chat";
  EXPECT_EQ(log.lines_with("[HIST] 01234567: ya no es un chat de este dispositivo: sin vista previa").size(), 1u);

  // The setting is stored without a chat row, as if it were left over from a deleted chat; the
  // preview has to clear it.
  ASSERT_TRUE(core::set_config(node.store(), core::preview_mark_key(kChat), "0"));
  EXPECT_FALSE(answer(std::nullopt));
  EXPECT_FALSE(preview_mark()) << "the setting of a chat no longer here goes";

  chat(core::kDirectChatBlocked);
  EXPECT_FALSE(answer(std::nullopt));
  // Not retried now, but the setting stays, unlike that of a missing chat.
  EXPECT_TRUE(preview_mark()) << "a blocked chat keeps it";
  EXPECT_TRUE(node.backfills_asked.empty());
}

TEST_F(ChatPreviewTest, APreviewWithoutItsSettingEndsAfterRegisteringTheChat) {
  chat(2);
  // Undoes part of chat(). The recorded call below then shows that registering comes before the
  // look at the setting.
  ASSERT_TRUE(core::delete_config(node.store(), core::preview_mark_key(kChat)));
  EXPECT_FALSE(answer(std::nullopt));
  EXPECT_TRUE(node.backfills_asked.empty());
  EXPECT_EQ(wishes->calls(), std::vector<std::string>{"prepare_chat_record " + kChat});
}

TEST_F(ChatPreviewTest, TheRunIsAskedAsAPreviewAndItsEndDecidesTheRetry) {
  chat(1);
  // Being archived is what makes the preview skip the registration, hence the empty call list at
  // the end.
  ASSERT_TRUE(core::archive_group(node.store(), kChat, "yo"));
  // The read position becomes the anchor of the run: 77 here gives "anchor: 77" in the plan.
  ASSERT_TRUE(core::set_config(node.store(), "read_ts:" + kChat, "77"));
  // The tracker starts at 0 messages, so the 2 read at the end can only come from the preview
  // counting the stored ones.
  state.group_sync_tracker->update(
      [](core::GroupSyncTracker& tracker) { tracker.begin_sync(kChat, 0, false, core::SyncInstant{}); });
  for (const std::string message_id : {"m1", "m2"}) {
    core::ChatMessage message;
    message.group_id = kChat;
    message.id = message_id;
    message.sender_peer_id = Bytes(38, 7);
    message.timestamp = 10;
    ASSERT_TRUE(core::insert_message(node.store(), message));
  }
  // Ends without a result, NoSource and Stopped, ask for a retry; Previewed and Done settle the
  // preview.
  const std::pair<core::BackfillOutcome, bool> ends[] = {
      {core::BackfillOutcome::NoSource, true},  {core::BackfillOutcome::Stopped, true},
      {core::BackfillOutcome::Previewed, false}, {core::BackfillOutcome::Done, false}};
  for (const auto& [outcome, retry] : ends) {
    EXPECT_EQ(answer(outcome), retry) << core::backfill_outcome_name(outcome);
    // The preview run holds the chat until a fill displaces it.
    auto fill = state.history_backfills->claim(kChat, core::RunKind::Fill);
    // A fill may take the chat over from a preview. It is released before the next round, since a
    // fill still holding the chat would make the next preview's run be refused.
    ASSERT_TRUE(fill);
    state.history_backfills->release_run(kChat, *fill);
  }
  EXPECT_EQ(node.backfill_plans.front(), kChat + ": Preview { anchor: 77 }");
  EXPECT_EQ(state.group_sync_tracker->read(kChat, core::SyncInstant{}).messages, 2u) << "counted before the first try";
  EXPECT_EQ(log.lines_with("[HIST] 01234567: la vista previa no acabó (NoSource); se reintenta").size(), 1u);
  EXPECT_TRUE(wishes->calls().empty()) << "an archived chat is registered already";
}

TEST_F(ChatPreviewTest, ARunRefusedBecauseAFillHoldsTheChatIsRetried) {
  chat(1);
  // Claimed before the preview begins and kept, so its run is refused at once. No end is passed to
  // answer() because no run starts, and the result is still a retry.
  ASSERT_TRUE(state.history_backfills->claim(kChat, core::RunKind::Fill));
  EXPECT_TRUE(answer(std::nullopt));
  EXPECT_EQ(log.lines_with("[HIST] 01234567: otro relleno lleva el chat; la vista previa se reintenta").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::pchat
