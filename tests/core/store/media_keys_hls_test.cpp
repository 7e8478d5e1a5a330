// Media keys and HLS records over a real store: the key conflict rule, the HLS fill rule and
// the lookups that fall back to the messages.
#include <algorithm>

#include "core/store/media_hls.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::text_message;

class MediaKeysHlsTest : public testing::StoreTest {
 protected:
  std::optional<MediaKeyRow> key(std::string_view cid) { return ok(get_media_key(store(), cid)); }

  // Stores a video message of peer 1 in group "g"; tests vary only its id, media, stream parts and
  // time.
  void video_message(std::string id, std::string media, std::string manifest, std::string init,
                     std::vector<std::string> segments, std::int64_t at = 100) {
    auto m = text_message("g", std::move(id), 1, at);
    m.media_cid = std::move(media);
    m.media_type = "video/mp4";
    m.hls_manifest = std::move(manifest);
    m.hls_init_cid = std::move(init);
    m.hls_segment_cids = std::move(segments);
    ASSERT_TRUE(insert_message(store(), m));
  }
};

// The writes build on each other, so the order of the table matters: "k2" shows that a write
// without a hash is ignored only because "k1" is already there.
TEST_F(MediaKeysHlsTest, KeyConflictTable) {
  struct Write {
    std::string key;
    std::string hash;
    std::uint32_t scheme;
    MediaKeyRow after;
  };
  // Each write is applied in turn to the same content id.
  const Write writes[] = {
      {"k1", "", 1, {"k1", "", 1}},          // a new row, whatever the hash
      {"k2", "", 2, {"k1", "", 1}},          // no hash: only fills a gap
      {"k3", "h3", 0, {"k3", "h3", 0}},      // a hash replaces all three
      {"k4", "", 1, {"k3", "h3", 0}},        // a learnt key leaves the sealer's row
      {"k5", "h5", 1, {"k5", "h5", 1}},      // a new hash replaces an old one
  };
  for (const Write& w : writes) {
    ok(upsert_media_key(store(), "c", w.key, w.hash, w.scheme));
    // The whole row is compared, so a partial update shows too: the second write must leave scheme
    // 1 in place as well as the key "k1".
    EXPECT_EQ(key("c"), w.after) << w.key;
  }
}

TEST_F(MediaKeysHlsTest, AKeylessWriteOverARowTouchesNothing) {
  exec("INSERT INTO shared_files (cid, filename) VALUES ('c', 'a.jpg')");
  ok(upsert_media_key(store(), "c", "k1", "h", 1));
  // Setup and the first key write may have logged changes. This log is emptied so that a count of
  // zero speaks for the second write alone; the album journal is compared with a count taken just
  // before that write.
  exec("DELETE FROM acct_changes");
  const auto journal = count_rows("album_card_changes");
  ok(upsert_media_key(store(), "c", "k2", "", 1));
  EXPECT_EQ(count_rows("album_card_changes"), journal);
  EXPECT_EQ(count_rows("acct_changes"), 0) << "no update ran, so no change trigger fired";
}

// Each call lacks one of the two required parts. Both still report success, so a caller cannot
// tell from the result that nothing was written.
TEST_F(MediaKeysHlsTest, EmptyIdOrKeyStoresNothing) {
  ok(upsert_media_key(store(), "", "k", "h", 1));
  ok(upsert_media_key(store(), "c", "", "h", 1));
  EXPECT_EQ(count_rows("media_keys"), 0);
}

// The third call brings a new manifest with no init part and no segments: the manifest becomes
// "m2" and the time 20, while "i1" and both segments stay from the call before.
TEST_F(MediaKeysHlsTest, HlsUpsertReplacesOnlyWithNonEmptyValues) {
  ok(upsert_media_hls(store(), "v", "", "i", {"s"}, 10));
  EXPECT_EQ(count_rows("media_hls"), 0) << "an empty manifest stores nothing";
  ok(upsert_media_hls(store(), "v", "m1", "i1", {"s1", "s2"}, 10));
  ok(upsert_media_hls(store(), "v", "m2", "", {}, 20));
  EXPECT_EQ(ok(get_hls_batch(store(), {"v"})), (std::vector<HlsRecord>{{"v", "m2", "i1", {"s1", "s2"}}}));
  EXPECT_EQ(scalar("SELECT updated_at FROM media_hls WHERE media_cid = 'v'"), 20);
}

TEST_F(MediaKeysHlsTest, ManifestFallsBackToTheMessages) {
  video_message("m", "v", "from-message", "i", {"s"});
  // With this table empty, the manifest can come only from the message. Once the table has a row
  // again, that row wins over the message.
  exec("DELETE FROM media_hls");
  EXPECT_EQ(ok(get_hls_manifest(store(), "v")), "from-message");
  ok(upsert_media_hls(store(), "v", "from-table", "i", {"s"}, 5));
  EXPECT_EQ(ok(get_hls_manifest(store(), "v")), "from-table");
  EXPECT_EQ(ok(get_hls_manifest(store(), "none")), std::nullopt);
}

TEST_F(MediaKeysHlsTest, BatchTrimsSegmentsAndSkipsMissingIds) {
  EXPECT_TRUE(ok(get_hls_batch(store(), {})).empty());
  // Written directly to put untidy text in the column: " a , b ,," splits at its commas into two
  // padded ids and two empty pieces, which leaves "a" and "b".
  exec("INSERT INTO media_hls (media_cid, hls_manifest, hls_init_cid, hls_segment_cids, updated_at) "
       "VALUES ('v', 'm', 'i', ' a , b ,,', 1)");
  // An id asked for twice gives one record, and an unknown id gives none without failing the
  // batch.
  auto batch = ok(get_hls_batch(store(), {"v", "v", "nothing"}));
  EXPECT_EQ(batch, (std::vector<HlsRecord>{{"v", "m", "i", {"a", "b"}}}));
}

// The segments of "video-1" cover the first, middle and last place in a list, and "only" a list of
// one. "seg" begins three stored ids but equals none, so it has no parent.
TEST_F(MediaKeysHlsTest, ParentOfEveryPartButNotOfAPrefix) {
  video_message("m1", "video-1", "m", "init-1", {"seg-a", "seg-b", "seg-c"});
  video_message("m2", "video-2", "m", "init-2", {"only"});
  // No message carries "video-3", so finding it through "t2" shows that the lookup also searches
  // the HLS table.
  ok(upsert_media_hls(store(), "video-3", "m", "init-3", {"t1", "t2"}, 1));
  struct Case {
    const char* part;
    std::optional<std::string> parent;
  };
  const Case cases[] = {{"init-1", "video-1"}, {"seg-a", "video-1"}, {"seg-b", "video-1"}, {"seg-c", "video-1"},
                        {"only", "video-2"},   {"seg", std::nullopt}, {"t2", "video-3"},    {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ok(find_hls_parent_media(store(), c.part)), c.parent) << c.part;
}

}  // namespace
}  // namespace corvetail::core
