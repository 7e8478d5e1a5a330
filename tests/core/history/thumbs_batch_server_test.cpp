/*
 * Checks which thumbnails go into a batch and how batches are queued and limited. The selection
 * rules are tested by calling prepare_thumbs_batch directly on a store filled with five messages.
 * The serving path goes through ask(), whose preparation jobs wait in a list until run_deferred()
 * runs them; finished batches land in another list, and the shared counter shows how many places
 * are taken in between.
 */
#include "core/history/thumbs_batch_server.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;
using testing::ok;

class ThumbsBatchServerTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (int i = 0; i < 5; ++i) {
      ChatMessage m;
      m.group_id = "g";
      m.id = "m" + std::to_string(i);
      m.sender_peer_id = nth_peer(2).to_bytes();
      m.timestamp = 1000 + i;
      m.thumb_cid = "thumb" + std::to_string(i);
      // Thumbnails 0 to 3 weigh one mebibyte each and thumbnail 4 only 10 bytes. All five together
      // come to 4,194,314 bytes, 10 more than four mebibytes.
      m.thumb_data = Bytes(i < 4 ? 1'048'576 : 10, static_cast<std::uint8_t>(i));
      ASSERT_TRUE(insert_message(store(), m));
    }
    serving.store = std::shared_ptr<SqliteStore>(&store(), [](SqliteStore*) {});
    serving.timers = std::make_shared<p2p::ManualTimerSource>();
    // Jobs are only collected here, so a test can look at the counter and the queue before any
    // preparation has run.
    serving.permit = PreparationPermit::create([this](std::function<void()> job) { deferred.push_back(std::move(job)); });
  }
  void ask(std::vector<std::string> cids, bool metered = false) {
    serve_thumbs_request(serving, counter, nth_peer(9), own, {"g", std::move(cids)}, metered,
                         {[] { return true; }, [this](ThumbsSyncResponse batch) { batches.push_back(batch); }});
  }
  void run_deferred() {
    // The list is moved out first, because a job may queue another one and growing the list during
    // the loop would invalidate it. Such a job waits for the next call.
    auto jobs = std::move(deferred);
    for (auto& job : jobs) job();
  }

  const RequesterAudience own{true, nth_peer(8)};
  HistoryServeState serving;
  std::shared_ptr<ThumbBatchCounter> counter = std::make_shared<ThumbBatchCounter>();
  std::vector<std::function<void()>> deferred;
  std::vector<ThumbsSyncResponse> batches;
};

TEST_F(ThumbsBatchServerTest, OwnDeviceGetsInlineThumbnailsWithinFourMebibytes) {
  // The answer follows the order of the request, and the unknown id is skipped without an error.
  // The small one comes first, so its 10 bytes leave room for just three of the large ones.
  const auto batch = ok(prepare_thumbs_batch(store(), own, {"thumb4", "nada", "thumb0", "thumb1", "thumb2", "thumb3"}));
  ASSERT_EQ(batch.size(), 4u) << "the fourth mebibyte-sized thumbnail would pass the total";
  EXPECT_EQ(batch[0].cid, "thumb4");
  EXPECT_EQ(batch[1].cid, "thumb0");
  // The default audience gets nothing, even for a thumbnail that exists and fits.
  EXPECT_TRUE(ok(prepare_thumbs_batch(store(), RequesterAudience{}, {"thumb4"})).empty());
}

// The same thumbnail may be a group's and a private chat's: it stays out either way.
TEST_F(ThumbsBatchServerTest, APrivateChatsThumbnailIsNeverInABatch) {
  exec("INSERT INTO direct_chats (chat_id) VALUES ('chat')");
  for (const char* id : {"c1", "c2"}) {
    ChatMessage m;
    m.group_id = "chat";
    m.id = id;
    m.sender_peer_id = nth_peer(3).to_bytes();
    m.timestamp = 2000;
    // The second message reuses the id of a thumbnail that group g already has, so a match in the
    // private chat must outweigh the one in the group.
    m.thumb_cid = std::string(id) == "c1" ? "secreta" : "thumb4";
    m.thumb_data = Bytes{7};
    ASSERT_TRUE(insert_message(store(), m));
  }
  const auto batch = ok(prepare_thumbs_batch(store(), own, {"secreta", "thumb4", "thumb0"}));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].cid, "thumb0");

  p2p::testing::LogCapture log;
  // Without the table the lookup of private chats fails. The batch then comes out empty, with one
  // log line, since no thumbnail can be shown to be outside a private chat.
  exec("DROP TABLE direct_chats");
  EXPECT_TRUE(ok(prepare_thumbs_batch(store(), own, {"thumb0"})).empty()) << "unknown chats serve nothing";
  EXPECT_EQ(log.lines_with("no se sirve ninguna").size(), 1u);
}

TEST_F(ThumbsBatchServerTest, EightBatchesAtMostAndNoneOnAMeteredNetwork) {
  // The ninth request finds all eight places taken and gets no batch.
  for (int i = 0; i < 9; ++i) ask({"thumb4"});
  EXPECT_EQ(counter->taken(), 8u);
  EXPECT_EQ(deferred.size(), 1u) << "one drain runs the eight in order";
  run_deferred();
  EXPECT_EQ(batches.size(), 8u);
  EXPECT_EQ(counter->taken(), 0u);
  // An empty request is still answered, with an empty batch, so the asker is not left waiting.
  ask({});
  run_deferred();
  ASSERT_EQ(batches.size(), 9u);
  EXPECT_TRUE(batches.back().empty()) << "0 of 0";
  // On a metered network no batch is delivered, and no place stays taken afterwards.
  ask({"thumb4"}, /*metered=*/true);
  run_deferred();
  EXPECT_EQ(batches.size(), 9u);
  EXPECT_EQ(counter->taken(), 0u);
}

}  // namespace
}  // namespace corvetail::core
