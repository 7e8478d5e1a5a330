// The start-up announcement of held media over a real store and media folder, on the
// hand-driven clock: what is announced, what is skipped and what the closing line says.
#include "app/periodic_tasks/provider_announce.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/store/media_index.hpp"
#include "core/store/statement_helpers.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::TaskDriver;

class ProviderAnnounceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    std::filesystem::create_directories(media());
  }
  std::filesystem::path media() const { return folder.path() / "media"; }
  void sql(const std::string& text) {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, text)) << text;
  }
  void message_with_media(const std::string& group, const std::string& cid) {
    sql("INSERT INTO messages (id, group_id, media_cid) VALUES ('m-" + cid + "', '" + group + "', '" + cid + "')");
  }
  void file(const std::string& cid, const std::string& bytes) { std::ofstream(media() / cid) << bytes; }

  /// Runs the task to its end, moving the clock a second at a time while the blocking step runs.
  void run_to_end() {
    TaskDriver task(timers, p2p::boxed(provider_announce_task(timers, store, folder.path(), [this](std::string cid) {
                      provided.push_back(std::move(cid));
                      return p2p::ready_future(SendOutcome::Sent);
                    })));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!task.done() && std::chrono::steady_clock::now() < until) {
      task.advance(1s);
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(task.done());
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::vector<std::string> provided;
  p2p::testing::LogCapture log;
};

TEST_F(ProviderAnnounceTest, PrivateChatMediaAndMissingOrEmptyFilesAreNotAnnounced) {
  sql("INSERT INTO direct_chats (chat_id) VALUES ('chat-1')");
  message_with_media("g1", "held");
  message_with_media("chat-1", "private");
  message_with_media("g1", "deleted");
  message_with_media("g1", "empty");
  sql("INSERT INTO shared_files (cid) VALUES ('shared')");
  // A vault copy saved from the chat, whose message is gone.
  sql("INSERT INTO shared_files (cid, origin_group_id) VALUES ('saved', 'chat-1')");
  for (const char* cid : {"held", "private", "shared", "saved"}) file(cid, "bytes");
  file("empty", "");

  run_to_end();
  EXPECT_EQ(provided, (std::vector<std::string>{"held", "shared"}));
  EXPECT_EQ(log.lines_with("Bulk announce complete"),
            (std::vector<std::string>{"info [DHT] Bulk announce complete (2 announced, 4 skipped empty/missing)"}));
}

// A sent or received photo is kept under its group's folder and its name, where the store
// recorded it; a private chat's photo kept that way stays unannounced all the same.
TEST_F(ProviderAnnounceTest, FilesKeptWhereTheStoreRecordedThemAreAnnounced) {
  sql("INSERT INTO direct_chats (chat_id) VALUES ('chat-1')");
  message_with_media("g1", "sent");
  message_with_media("chat-1", "private");
  std::filesystem::create_directories(media() / "Grupo");
  for (const char* cid : {"sent", "private"}) {
    std::ofstream(media() / "Grupo" / (std::string(cid) + ".jpg")) << "bytes";
    ASSERT_TRUE(core::put_media_path(*store, cid, "Grupo/" + std::string(cid) + ".jpg"));
  }

  run_to_end();
  EXPECT_EQ(provided, (std::vector<std::string>{"sent"}));
}

TEST_F(ProviderAnnounceTest, AnAccountWithoutMediaSaysNothing) {
  run_to_end();
  EXPECT_TRUE(provided.empty());
  EXPECT_TRUE(log.lines_with("[DHT]").empty());
}

}  // namespace
}  // namespace corvetail::app
