// Inline thumbnails, misses, previews and the private-chat sets over a real store.
#include "core/store/inline_thumbs.hpp"

#include "core/store/messages_insert.hpp"
#include "core/store/pchat_media.hpp"
#include "core/store/thumb_misses.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::peer;
using testing::text_message;

// Gives the tests one-line setup for messages with thumbnails and for marking a group as a private
// chat.
class InlineThumbsTest : public testing::StoreTest {
 protected:
  // The sender is derived from the time, at % 7 + 1, which stays within 1 to 7 and lets a test
  // work out who sent the message: 200 gives peer 5 and 300 gives peer 7. A failed assertion here
  // leaves only the helper; the calling test goes on.
  void with_thumb(std::string group, std::string id, std::int64_t at, std::string media, std::string thumb,
                  Bytes data = {}) {
    auto m = text_message(std::move(group), std::move(id), static_cast<std::uint8_t>(at % 7 + 1), at);
    m.media_cid = std::move(media);
    m.thumb_cid = std::move(thumb);
    m.thumb_data = std::move(data);
    ASSERT_TRUE(insert_message(store(), m));
  }
  // The id is pasted into the SQL text, so it must not contain a quote.
  void private_chat(std::string chat_id) { exec("INSERT INTO direct_chats (chat_id) VALUES ('" + chat_id + "')"); }
};

TEST_F(InlineThumbsTest, InlineBytesAndFilling) {
  EXPECT_TRUE(ok(get_inline_thumbs(store(), {})).empty());
  with_thumb("g", "a", 1, "m1", "t1", {1, 2});
  with_thumb("g", "b", 2, "m2", "t2");
  with_thumb("h", "c", 3, "m2", "t2");
  with_thumb("h", "d", 4, "m3", "t3", {9});
  // t1 alone comes back: t2 is known but has no bytes yet, t9 is unknown, and t3 has bytes but was
  // not asked for.
  EXPECT_EQ(ok(get_inline_thumbs(store(), {"t1", "t2", "t9"})), (std::map<std::string, Bytes>{{"t1", {1, 2}}}));
  // Two messages in different groups share t2 and both lack bytes, so one fill updates 2 rows. The
  // next fill finds none empty and changes 0.
  EXPECT_EQ(ok(fill_message_thumb(store(), "t2", Bytes{5})), 2u);
  EXPECT_EQ(ok(fill_message_thumb(store(), "t2", Bytes{6})), 0u);
  EXPECT_EQ(ok(fill_message_thumb(store(), "t3", Bytes{6})), 0u) << "bytes already held stay";
  EXPECT_EQ(ok(get_inline_thumbs(store(), {"t2", "t3"})), (std::map<std::string, Bytes>{{"t2", {5}}, {"t3", {9}}}));
}

TEST_F(InlineThumbsTest, AMissRecordedTwiceKeepsTheLaterTime) {
  ok(note_thumb_miss(store(), {"t", "u"}, 100));
  ok(note_thumb_miss(store(), {"t"}, 200));
  // An empty list succeeds and adds no row, so only t and u remain.
  ok(note_thumb_miss(store(), {}, 300));
  EXPECT_EQ(count_rows("thumb_misses"), 2);
  EXPECT_EQ(scalar("SELECT asked_at FROM thumb_misses WHERE cid = 't'"), 200);
}

TEST_F(InlineThumbsTest, PreviewsTakeTheNewestMessageAndTheVaultThumbnail) {
  with_thumb("g", "old", 100, "m1", "t-old", {1});
  // The newest message for m1 names no thumbnail, so the preview falls back to vt1 from
  // shared_files and not to the older message's t-old with its bytes. For m2 the message's own
  // thumbnail wins over vt2.
  with_thumb("g", "new", 200, "m1", "", {});
  with_thumb("g", "own", 300, "m2", "t-own", {2});
  exec("INSERT INTO shared_files (cid, filename, thumb_cid) VALUES ('m1', 'a', 'vt1'), ('m2', 'b', 'vt2'), "
       "('m3', 'c', 'vt3')");
  auto previews = ok(get_media_previews(store(), {"m1", "m2", "m3"}));
  std::sort(previews.begin(), previews.end(), [](auto& a, auto& b) { return a.media_cid < b.media_cid; });
  EXPECT_EQ(previews, (std::vector<MediaPreview>{{"m1", "vt1", {}, peer(200 % 7 + 1)}, {"m2", "t-own", {2}, peer(300 % 7 + 1)}}))
      << "a cid only in the vault has no preview";
}

TEST_F(InlineThumbsTest, PrivateChatSets) {
  private_chat("chat");
  std::vector<std::string> asked;
  // The matches sit at both ends of a list of 1201 ids, so a lookup that splits its input must
  // cover the first and the last part. t600 is known too, but only in an ordinary group.
  for (int i = 0; i < 1201; ++i) asked.push_back("t" + std::to_string(i));
  with_thumb("chat", "a", 1, "m", "t0");
  with_thumb("chat", "b", 2, "m", "t1200");
  with_thumb("g", "c", 3, "m", "t600");
  EXPECT_EQ(ok(filter_pchat_thumb_cids(store(), asked)), (std::set<std::string>{"t0", "t1200"}));

  exec("INSERT INTO shared_files (cid, filename, origin_group_id, thumb_cid) VALUES ('f1', 'a', 'chat', 'ft1'), "
       "('f2', 'b', 'g', 'ft2')");
  // Nine hundred copies of an id that matches nothing push the real ones to positions 901 to 903,
  // and repeats must do no harm. A file counts through its own cid or its thumbnail's, which gives
  // f1 and ft1; ft2 comes from an ordinary group.
  std::vector<std::string> ids(900, "zz");
  ids.push_back("ft1");
  ids.push_back("f1");
  ids.push_back("ft2");
  EXPECT_EQ(ok(filter_pchat_origin_files(store(), ids)), (std::set<std::string>{"f1", "ft1"}));

  auto m = text_message("chat", "v", 1, 4);
  m.media_cid = "video";
  m.hls_init_cid = "init";
  m.hls_manifest = "m";
  // The empty segment id must not reach the set, and neither does the message's media_cid, since
  // only the init and segment ids are listed.
  m.hls_segment_cids = {"s1", "s2", ""};
  ASSERT_TRUE(insert_message(store(), m));
  EXPECT_EQ(ok(list_pchat_hls_cids(store())), (std::set<std::string>{"init", "s1", "s2"}));
}

}  // namespace
}  // namespace corvetail::core
