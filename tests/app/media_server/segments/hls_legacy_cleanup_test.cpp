/*
 * Deletes old HLS fragment files that stored messages name, once per store. Each test builds a
 * temporary data folder and a database, runs the cleanup directly and then looks at the files, the
 * media path rows, the log and the flag in the settings. That flag is what carries state from one
 * run to the next.
 */
#include "app/media_server/segments/hls_legacy_cleanup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/store/media_index.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/settings.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

class HlsLegacyCleanup : public ::testing::Test {
 protected:
  fs::path fragments() const { return folder.path() / "media" / "_fragments"; }
  // Writes the three traces of a fragment: the file, its .mime companion and the path row. It
  // returns void because a fatal gtest assertion needs that; a failure leaves the helper but not
  // the calling test.
  void put_piece(const std::string& cid, std::size_t size) {
    fs::create_directories(fragments());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // cleanup runs.
    std::ofstream(fragments() / cid) << std::string(size, 'x');
    std::ofstream(fragments() / (cid + ".mime")) << "video/mp4";
    ASSERT_TRUE(core::put_media_path(*store, cid, "_fragments/" + cid));
  }
  std::optional<std::string> flag() { return core::get_config(*store, "hls:legacy_fragments_cleared").value(); }
  void name_pieces(const std::string& init, std::vector<std::string> segments) {
    core::ChatMessage message = core::testing::text_message("g", "m1", 1, 1);
    message.hls_init_cid = init;
    message.hls_segment_cids = segments;
    ASSERT_TRUE(core::insert_message(*store, message));
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = core::open_store(folder.path() / "db").value();
};

TEST_F(HlsLegacyCleanup, RemovesTheNamedPiecesOnceAndMarksTheWorkDone) {
  put_piece("a1", 1024 * 1024);
  put_piece("b2", 1024 * 1024);
  put_piece("other", 10);
  std::ofstream(folder.path() / "media" / "escape") << "outside";
  // "c3" has no file and is not counted. "../escape" joined to the fragments folder would reach
  // media/escape, the file written above.
  name_pieces("a1", {"b2", "c3", "../escape"});
  p2p::testing::LogCapture log;
  hls_legacy_cleanup(*store, folder.path());
  // Two files of 1024 * 1024 bytes give 2.00, so a MB here is 1,048,576 bytes.
  EXPECT_EQ(log.lines_with("[HLS-CLEANUP] Removed 2 legacy HLS fragments, freed 2.00 MB").size(), 1u);
  EXPECT_FALSE(fs::exists(fragments() / "a1"));
  EXPECT_FALSE(fs::exists(fragments() / "b2.mime"));
  EXPECT_TRUE(fs::exists(fragments() / "other")) << "only what the store names";
  EXPECT_TRUE(fs::exists(folder.path() / "media" / "escape")) << "a named id is never a path";
  EXPECT_FALSE(core::get_media_path(*store, "a1").value());
  EXPECT_TRUE(core::get_media_path(*store, "other").value());
  EXPECT_EQ(flag(), "1");

  // Puts a named piece back with the flag already at "1"; a run that ignored the flag would delete
  // it.
  put_piece("a1", 5);
  hls_legacy_cleanup(*store, folder.path());
  EXPECT_TRUE(fs::exists(fragments() / "a1")) << "done once";
}

TEST_F(HlsLegacyCleanup, WithoutTheFolderOnlyTheFlagIsWrittenAndAnEmptyListStillCounts) {
  hls_legacy_cleanup(*store, folder.path());
  EXPECT_EQ(flag(), "1");
  // A flag of "0" counts as not done, so the next run does the work again and logs its zero
  // totals.
  ASSERT_TRUE(core::set_config(*store, "hls:legacy_fragments_cleared", "0"));
  fs::create_directories(fragments());
  p2p::testing::LogCapture log;
  hls_legacy_cleanup(*store, folder.path());
  EXPECT_EQ(log.lines_with("Removed 0 legacy HLS fragments, freed 0.00 MB").size(), 1u);
  EXPECT_EQ(flag(), "1");
}

}  // namespace
}  // namespace corvetail::app
