// A group's missing thumbnails and the negative cache that keeps incurable ones out for a while.
#include "core/store/thumb_misses.hpp"

#include "core/store/messages_insert.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::sealed_message;
using testing::text_message;

class ThumbMissesTest : public testing::StoreTest {
 protected:
  // Stores a readable message from one fixed sender. The defaults leave the thumbnail a hole: no
  // media cid and no inline bytes.
  void message_naming(std::string group, std::string id, std::int64_t at, std::string thumb, std::string media = "",
                      Bytes thumb_data = {}) {
    auto m = text_message(std::move(group), std::move(id), 1, at);
    m.thumb_cid = std::move(thumb);
    m.media_cid = std::move(media);
    m.thumb_data = std::move(thumb_data);
    ASSERT_TRUE(insert_message(store(), m));
  }
};

// With the cut-off at 500, t1 leads because its newest use is at 400, ahead of t2 at 300, and it
// appears once despite two messages. t8 returns because its miss at 400 is older than the cut-off,
// while the miss at 1000 holds t7 back. The rest drop out: t3 has inline bytes, t4 is sealed, the
// media of t5 and t6 itself are in media_index, and tx belongs to another group.
TEST_F(ThumbMissesTest, HolesAreTheReadableUnstoredUnrefusedThumbnailsNewestFirst) {
  message_naming("g", "old", 100, "t1");
  message_naming("g", "mid", 300, "t2");
  message_naming("g", "again", 400, "t1");
  message_naming("g", "inline", 500, "t3", "", Bytes{1, 2});
  auto sealed = sealed_message("g", "sealed", 1, 600);
  sealed.thumb_cid = "t4";
  ASSERT_TRUE(insert_message(store(), sealed));
  message_naming("g", "media-stored", 700, "t5", "c5");
  message_naming("g", "thumb-stored", 800, "t6");
  message_naming("g", "refused", 900, "t7");
  message_naming("g", "refused-long-ago", 50, "t8");
  message_naming("other", "x", 1000, "tx");
  exec("INSERT INTO media_index (cid, relative_path) VALUES ('c5', 'a'), ('t6', 'b')");
  exec("INSERT INTO thumb_misses (cid, asked_at) VALUES ('t7', 1000), ('t8', 400)");

  EXPECT_EQ(ok(list_missing_inline_thumbs(store(), "g", 500, 10)), (std::vector<std::string>{"t1", "t2", "t8"}));
  // The limit applies after the ordering and merging, so t8 is the one cut.
  EXPECT_EQ(ok(list_missing_inline_thumbs(store(), "g", 500, 2)), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(ok(list_missing_inline_thumbs(store(), "g", 1000, 10)), (std::vector<std::string>{"t7", "t1", "t2", "t8"}))
      << "a miss recorded exactly at the cut-off no longer keeps its thumbnail out";
}

// The bound is exclusive: purging before 200 removes the miss at 100 and keeps the one at exactly
// 200.
TEST_F(ThumbMissesTest, PurgingKeepsMissesFromTheGivenTimeOn) {
  exec("INSERT INTO thumb_misses (cid, asked_at) VALUES ('a', 100), ('b', 200), ('c', 300)");
  ASSERT_TRUE(purge_thumb_misses_before(store(), 200));
  EXPECT_EQ(count_rows("thumb_misses"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM thumb_misses WHERE cid = 'a'"), 0);
}

}  // namespace
}  // namespace corvetail::core
