// The blocked-media test over a real store: SHA-256 first, the perceptual hash only for
// pictures and only when the SHA-256 missed, one event per hit, and entries counted only once
// the in-memory filter has been filled.
#include "app/content_filter/blocked_media.hpp"

#include <gtest/gtest.h>

#include "app/content_filter/perceptual_hash.hpp"
#include "core/media/object_names.hpp"
#include "core/store/blocklist.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"

namespace corvetail::app {
namespace {

using core::testing::read_file;
using core::testing::run_quietly;

class BlockedMediaTest : public ::testing::Test {
 protected:
  // The tests make their pictures with ffmpeg, so its absence stops each test here with a clear
  // message instead of a confusing failure later on.
  void SetUp() override {
    store = swarm_task::testing::open_test_store(folder, Bytes(38, 1));
    ASSERT_TRUE(run_quietly("command -v ffmpeg")) << "ffmpeg is missing: install Debian's ffmpeg (scripts/install-deps)";
  }
  /// ffmpeg's test picture as PNG, with the given zlib effort: other bytes, the same pixels.
  Bytes picture(int compression) {
    const auto out = folder.path() / ("p" + std::to_string(compression) + ".png");
    EXPECT_TRUE(run_quietly("ffmpeg -y -v error -f lavfi -i testsrc2=size=96x64 -frames:v 1 -compression_level " +
                            std::to_string(compression) + " " + out.string()));
    return read_file(out);
  }
  // Both steps are needed: the store keeps the entries, but the test for blocked media asks the
  // in-memory filter, which knows nothing of them until it is loaded.
  void list(std::vector<core::BlocklistEntry> entries) {
    ASSERT_TRUE(core::replace_source_blocklist(*store, "https://n.test/blocklist.json", entries));
    filter.load_from_store(*store);
  }
  // COUNT gives one row even when nothing matches, so a type without events reads as 0 and not as
  // a failed step.
  std::int64_t events(const std::string& type) {
    auto reader = store->acquire_read_connection();
    auto statement = reader->prepare("SELECT COUNT(*) FROM blocked_events WHERE hash_type = ?1 AND category = 'blocked'");
    EXPECT_TRUE(statement && statement->bind_all(type) && statement->step());
    return *statement->column_int(0);
  }

  // Members are destroyed in reverse order, so the store is released before the folder that holds
  // its file.
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  ContentFilter filter;
};

TEST_F(BlockedMediaTest, ASha256HitIsRefusedOnceWithoutThePerceptualHash) {
  const Bytes image = picture(3);
  const std::string sha = core::sha256_hex(image);
  // Both hashes of the same picture are listed, so either one alone would refuse it. A single
  // sha256 event and no phash event show that the search stops at the first hit.
  list({{sha, "sha256", "x"}, {*perceptual_hash(image), "phash", "x"}});
  EXPECT_EQ(is_blocked_media(image, filter, *store, "send_media_file"), std::string(kContentBlocked));
  EXPECT_EQ(events("sha256"), 1);
  EXPECT_EQ(events("phash"), 0) << "the perceptual hash was not even looked at";
}

TEST_F(BlockedMediaTest, OtherBytesOfAListedPictureAreRefusedByTheirPerceptualHash) {
  const Bytes listed = picture(0);
  const Bytes other = picture(9);
  // Guards the premise: if ffmpeg wrote equal bytes at both levels, the test would no longer show
  // that a re-encoded picture is caught.
  ASSERT_NE(core::sha256_hex(listed), core::sha256_hex(other));
  const std::string phash = *perceptual_hash(listed);
  // Only the perceptual hash is listed, so the SHA-256 lookup misses and the second test has to
  // decide.
  list({{phash, "phash", "x"}});
  EXPECT_EQ(is_blocked_media(other, filter, *store, "share_files"), std::string(kContentBlocked));
  auto reader = store->acquire_read_connection();
  auto row = reader->prepare("SELECT cid || ' ' || hash_matched || ' ' || source_context FROM blocked_events "
                             "WHERE hash_type = 'phash'");
  ASSERT_TRUE(row);
  auto has_row = row->step();
  ASSERT_TRUE(has_row && *has_row);
  EXPECT_EQ(*row->column_text(0), core::sha256_hex(other) + " " + phash + " share_files")
      << "the event names the refused bytes and the hash they matched";
}

TEST_F(BlockedMediaTest, NonPicturesAndEmptyBytesAreTestedBySha256Only) {
  const std::string video = "not a picture";
  list({{core::sha256_hex({}), "sha256", "x"}});
  // Empty input has a SHA-256 like any other, so it can be listed and refused.
  EXPECT_EQ(is_blocked_media({}, filter, *store, "p2p_v1_inbound"), std::string(kContentBlocked));
  // Bytes that do not decode as a picture have no perceptual hash; that is an ordinary miss and
  // not an error, and it records no event, so the count below stays at 1.
  EXPECT_EQ(is_blocked_media(as_bytes(video), filter, *store, "p2p_v1_inbound"), std::nullopt);
  EXPECT_EQ(events("sha256"), 1);
}

TEST_F(BlockedMediaTest, EntriesCountOnlyOnceTheFilterIsFilled) {
  const std::string data = "some media";
  // Writes to the store directly and not through list(), which would fill the filter as well and
  // hide the state under test.
  ASSERT_TRUE(core::replace_source_blocklist(*store, "https://n.test/blocklist.json",
      {{core::sha256_hex(as_bytes(data)), "sha256", ""}}));
  EXPECT_EQ(is_blocked_media(as_bytes(data), filter, *store, "nerve_fetch"), std::nullopt);
  filter.load_from_store(*store);
  EXPECT_EQ(is_blocked_media(as_bytes(data), filter, *store, "nerve_fetch"), std::string(kContentBlocked));
}

}  // namespace
}  // namespace corvetail::app
