#include "core/history/chat_preview.hpp"

#include <gtest/gtest.h>

#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "tests/core/history/fake_history_host.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

class ChatPreviewTest : public testing::StoreTest, public PreviewEnv {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ptr = std::shared_ptr<SqliteStore>(&StoreTest::store(), [](SqliteStore*) {});
  }
  SqliteStorePtr store() override { return store_ptr; }
  SqliteStore& store_ref() { return StoreTest::store(); }
  std::shared_ptr<HistoryHost> history_host() override { return host; }
  std::shared_ptr<BackfillRegistry> backfill_registry() override { return registry; }
  std::int64_t preview_cursor(const std::string&) override { return 42; }
  void prepare_chat_record(const std::string& chat_id) override { prepared.push_back(chat_id); }
  void note_preview_count(const std::string& chat_id, std::uint64_t count) override {
    counts.emplace_back(chat_id, count);
  }
  std::int64_t now_unix() override { return 1000; }

  void chat(std::int64_t state) {
    DirectChatRow row;
    row.chat_id = "chat-1";
    row.peer = testing::peer(5);
    row.my_pseudo = Bytes{1, 2};
    row.name = "Ana";
    row.state = state;
    ASSERT_TRUE(insert_direct_chat(store_ref(), row));
  }
  void want_preview() { ASSERT_TRUE(set_config(store_ref(), "hist:preview:chat-1", "42")); }
  bool wanted() { return is_group_preview(store_ref(), "chat-1"); }

  std::shared_ptr<testing::FakeHistoryHost> host = std::make_shared<testing::FakeHistoryHost>();
  std::shared_ptr<BackfillRegistry> registry = std::make_shared<BackfillRegistry>();
  SqliteStorePtr store_ptr;
  std::vector<std::string> prepared;
  std::vector<std::pair<std::string, std::uint64_t>> counts;
};

TEST_F(ChatPreviewTest, ChatGoneOrBlockedGetsNoPreview) {
  want_preview();
  EXPECT_EQ(check_preview_chat(store_ref(), "chat-1"), PreviewCheck::NoPreview);
  EXPECT_FALSE(wanted()) << "a chat no longer here loses its preview setting";

  chat(3);
  want_preview();
  EXPECT_EQ(std::get<PreviewJobResult>(start_chat_preview(*this, "chat-1", 0)), PreviewJobResult::Finished);
  EXPECT_TRUE(wanted()) << "a blocked chat keeps it";
  EXPECT_FALSE(registry->is_running("chat-1"));
}

TEST_F(ChatPreviewTest, PreviewStartsOnlyWhileWantedAndNotHeldByAnotherRun) {
  chat(2);
  EXPECT_EQ(std::get<PreviewJobResult>(start_chat_preview(*this, "chat-1", 0)), PreviewJobResult::Finished)
      << "the setting is already gone";
  want_preview();
  auto fill = registry->claim("chat-1", RunKind::Fill);
  EXPECT_EQ(std::get<PreviewJobResult>(start_chat_preview(*this, "chat-1", 0)), PreviewJobResult::RetryLater);
  EXPECT_TRUE(counts.empty()) << "the count is not reported while another run fills the chat";
  registry->release_run("chat-1", *fill);

  auto started = start_chat_preview(*this, "chat-1", 0);
  auto* claimed = std::get_if<ClaimedRun>(&started);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(std::get<backfill_reason::Preview>(claimed->run.reason).cursor, 42);
  EXPECT_EQ(claimed->run.started_at, 1000);
  EXPECT_TRUE(registry->is_current_run("chat-1", claimed->token));
  EXPECT_EQ(counts, (std::vector<std::pair<std::string, std::uint64_t>>{{"chat-1", 0}}));
  EXPECT_EQ(prepared.size(), 3u) << "the chat record is prepared on each pass that got that far";
  EXPECT_TRUE(host->phases.empty()) << "a preview does not mark the chat syncing";
}

TEST(ChatPreview, RunEndsDecideWhetherTheJobComesBack) {
  struct Case {
    PreviewRunEnd end;
    PreviewJobResult result;
  };
  const Case cases[] = {
      {BackfillOutcome::Done, PreviewJobResult::Finished},
      {BackfillOutcome::Previewed, PreviewJobResult::Finished},
      {BackfillOutcome::Stopped, PreviewJobResult::RetryLater},
      {BackfillOutcome::Failed, PreviewJobResult::RetryLater},
      {BackfillOutcome::NoSource, PreviewJobResult::RetryLater},
      {std::string("cancelada"), PreviewJobResult::RetryLater},
  };
  for (const auto& c : cases) EXPECT_EQ(finish_chat_preview("chat-1", c.end), c.result) << c.end.index();
}

}  // namespace
}  // namespace corvetail::core
