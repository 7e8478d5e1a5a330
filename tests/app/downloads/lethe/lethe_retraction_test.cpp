// An author's withdrawal reaching the Lethe storage, over a real store and Lethe root: the
// message's pieces go (its video, thumbnail and HLS pieces, read before its row went) unless
// another message or a vault file still names them, and every piece's retraction is recorded
// as verified by the author, so the ingest refuses it from then on.
#include "app/downloads/lethe/lethe_retraction.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/media/lethe_roots.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/store/lethe_fragments.hpp"
#include "core/store/lethe_retractions.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

// Runs apply_lethe_retraction against a temporary Lethe root and the store of the base fixture,
// then checks rows, files, recorded retractions and log lines. keep() plants a piece as a fragment
// row plus two files, and message() adds a row that names pieces, so a test can decide which
// pieces still have a user. The first test lists the pieces of m1, marks m1 absent and only then
// applies the retraction. The second sends a signal with an empty media id and expects the store
// to stay as it was.
class LetheRetractionTest : public core::testing::StoreTest {
 protected:
  void keep(const std::string& cid) {
    core::testing::ok(core::insert_lethe_fragment(store(), cid, "video/mp4", 1, "", 0));
    const auto path = file(cid);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    std::ofstream(path.parent_path() / (cid + ".mime")) << "video/mp4";
  }
  // Asks for the root by id, as keep() does through this helper, so the checks look where the
  // piece was written whichever root is picked.
  std::filesystem::path file(const std::string& cid) {
    return core::lethe_fragment_path(core::pick_lethe_root(data_.path(), cid), cid);
  }
  void message(const std::string& id, const std::string& media, const std::string& thumb, const std::string& init,
               const std::string& segments) {
    // The values are spliced into the SQL text, so none may contain a single quote; the ids used
    // here are repeated letters.
    exec("INSERT INTO messages (id, group_id, media_cid, media_type, thumb_cid, hls_init_cid, hls_segment_cids) VALUES ('" +
         id + "', 'g', '" + media + "', 'video/mp4', '" + thumb + "', '" + init + "', '" + segments + "')");
  }

  corvetail::testing::TempFolder data_;
};

TEST_F(LetheRetractionTest, TheMessagesPiecesGoUnlessSomethingElseNamesThemAndEachRetractionIsRecorded) {
  p2p::testing::LogCapture log(spdlog::level::info);
  const std::string video(64, 'a'), thumb(64, 'b'), init(64, 'c'), segment(64, 'd'), shared_thumb(64, 'e');
  for (const auto& cid : {video, thumb, init, segment}) keep(cid);
  message("m1", video, thumb, init, segment);
  message("m2", std::string(64, 'f'), thumb, "", "");  // another message shows the same thumbnail
  exec("INSERT INTO shared_files (cid) VALUES ('" + segment + "')");  // the vault keeps a segment
  const auto author = p2p::PeerId::random();
  const core::DeleteMediaSignal signal{"m1", "g", video, author.to_bytes(), 1'700'000'000, Bytes(64, 7)};

  const auto pieces = core::testing::ok(core::list_message_media_pieces(store(), "g", "m1"));
  core::testing::ok(core::mark_message_absent(store(), "g", "m1", 1'700'000'001));
  apply_lethe_retraction(store(), data_.path(), signal, pieces);

  // Only m1 named the video and init pieces, so they go; m2 holds the thumbnail and shared_files
  // the segment, so they stay. The retraction is still expected for all four.
  for (const auto& [cid, stays] : {std::pair{video, false}, {thumb, true}, {init, false}, {segment, true}}) {
    EXPECT_EQ(core::has_lethe_fragment(store(), cid), stays) << cid;
    EXPECT_EQ(std::filesystem::exists(file(cid)), stays) << cid;
    EXPECT_EQ(std::filesystem::exists(file(cid).parent_path() / (cid + ".mime")), stays) << cid;
    EXPECT_TRUE(core::is_retraction_verified(store(), cid, author.to_bytes())) << cid;
  }
  const auto rows = core::testing::ok(core::list_lethe_retractions(store()));
  // One row per piece, each with the same signal, although the signal itself names only the video.
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.message_id, "m1");
    EXPECT_EQ(row.group_id, "g");
    EXPECT_EQ(row.signal, core::encode_delete_media_signal(signal)) << "the signal is kept as proof";
  }
  // The line shows the first 16 characters of the 64-character video id.
  EXPECT_EQ(log.lines_with("[LETHE-RETRACT] aaaaaaaaaaaaaaaa, retirado de la capa 2 por orden de su autor").size(), 1u);
  // This id was in no message, so a check that answered true for everything would fail here.
  EXPECT_FALSE(core::is_retraction_verified(store(), shared_thumb, author.to_bytes()));
}

TEST_F(LetheRetractionTest, ASignalWithoutAMediaIdChangesNothing) {
  p2p::testing::LogCapture log(spdlog::level::info);
  keep(std::string(64, 'a'));
  // The piece list is filled in and its fragment exists, so only the empty media id can hold the
  // removal back.
  apply_lethe_retraction(store(), data_.path(), {"m1", "g", "", p2p::PeerId::random().to_bytes(), 1, {}},
                         {std::string(64, 'a')});
  EXPECT_TRUE(core::has_lethe_fragment(store(), std::string(64, 'a')));
  EXPECT_TRUE(core::testing::ok(core::list_lethe_retractions(store())).empty());
  EXPECT_TRUE(log.lines_with("[LETHE-RETRACT]").empty());
}

}  // namespace
}  // namespace corvetail::app::downloads
