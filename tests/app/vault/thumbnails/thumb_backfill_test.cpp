// The thumbnail backfill over a real account folder: pieces made from the original (sealed or
// not) and from the local thumbnail, adopted from the account state's record, and the failure
// marks that keep a file out for seven days.
#include "app/vault/thumbnails/thumb_backfill.hpp"

#include <gtest/gtest.h>

#include "app/thumbnails/image_thumbnail.hpp"
#include "app/vault/publication/seal_vault_object.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/settings.hpp"
#include "core/store/shared_file_thumbs.hpp"
#include "core/store/vault_files.hpp"
#include "tests/app/media_send/media_send_fixture.hpp"

namespace corvetail::app::testing {
namespace {

namespace fs = std::filesystem;
// Both the search and the backfill receive this fixed time in place of the real clock, so a
// failure mark can be compared as exact text and the hold tested to the second.
constexpr std::int64_t kNow = 1'800'000'000;

class ThumbBackfillTest : public MediaSendTest {
 protected:
  // The registry is left unset, so no recorded piece is found unless a test fills in that field
  // itself.
  BackfillContext context() { return BackfillContext{store, account_folder, own_peer.to_bytes()}; }

  // A photo sealed into the vault as publishing would, without its thumbnail piece.
  std::string sealed_photo(const std::string& name, const std::string& size = "640x480") {
    const Bytes photo = read_file(make_media(name, photo_args(size)));
    auto sealed = seal_vault_object(*store, account_folder, photo, "image/jpeg");
    EXPECT_TRUE(sealed);
    // The row gives a size of 1, not the photo's real one; these tests never compare it. The
    // unsealed photo also stays in the files folder, where a test can read it again.
    EXPECT_TRUE(core::add_own_shared_file(*store, sealed->cid, name, "image/jpeg", 1));
    return sealed->cid;
  }
  BackfillOutcome backfill(const std::string& cid, const std::string& mime = "image/jpeg", BackfillContext c = {}) {
    // A context without a store stands for the usual one, because a default argument cannot call
    // the member function context().
    if (!c.store) c = context();
    return backfill_one_piece(c, core::OwnMediaItem{cid, mime, 0}, kNow);
  }
  // An empty string means that the file has no piece recorded.
  std::string thumb_of(const std::string& cid) {
    auto thumb = core::get_shared_file_thumb(*store, cid).value();
    return thumb ? thumb->first : std::string();
  }
  std::optional<std::string> mark(const std::string& cid) { return setting("thumbmig:fail:" + cid); }
  std::vector<std::string> candidates(std::int64_t now = kNow) {
    // The search is not read-only: it also deletes stale failure marks, so calling this helper can
    // change the settings a later check reads.
    auto found = find_thumbnail_candidates(*store, own_peer.to_bytes(), now);
    EXPECT_TRUE(found) << found.error();
    std::vector<std::string> cids;
    for (const auto& item : found->candidates) cids.push_back(item.cid);
    return cids;
  }
};

TEST_F(ThumbBackfillTest, PiecesFromTheOriginalAndFromTheLocalThumbnail) {
  const auto original = sealed_photo("a.jpg");
  const auto local = sealed_photo("b.jpg", "320x200");
  const Bytes small = make_image_thumbnail(read_file(files / "b.jpg"), 200, 75).value();
  fs::create_directories(account_folder / "thumbs");
  // The local thumbnail is stored under the sealed file's content id. Both it and the original are
  // now there for this file, and the LocalThumb source expected below shows that the thumbnail is
  // preferred.
  write_file(account_folder / "thumbs" / local, small);
  EXPECT_EQ(candidates().size(), 2u);

  const auto made = backfill(original);
  ASSERT_TRUE(std::holds_alternative<BackfillMade>(made));
  EXPECT_EQ(std::get<BackfillMade>(made).source, ThumbSource::ImageOriginal);
  const auto piece = std::get<BackfillMade>(made).thumb_cid;
  EXPECT_EQ(thumb_of(original), piece);
  const Bytes opened = open_object(account_folder / "media" / "_fragments" / piece, piece);
  write_file(files / "piece.jpg", opened);
  // 640x480 fitted to a width of 200 gives 480 * 200 / 640 = 150 for the height.
  EXPECT_EQ(core::testing::run_command("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                       (files / "piece.jpg").string()),
            "200,150\n");

  const auto from_local = backfill(local);
  ASSERT_TRUE(std::holds_alternative<BackfillMade>(from_local));
  EXPECT_EQ(std::get<BackfillMade>(from_local).source, ThumbSource::LocalThumb);
  EXPECT_TRUE(candidates().empty());
  EXPECT_TRUE(std::holds_alternative<BackfillUnchanged>(backfill(local)));
}

TEST_F(ThumbBackfillTest, RecordedPiecesAreAdoptedAndBadRecordsRefused) {
  const auto cid = sealed_photo("c.jpg");
  // The record is the same for whichever id is asked. It is captured by value because the returned
  // context outlives this lambda's parameters.
  auto with_record = [&](std::string thumb, std::string key) {
    auto c = context();
    c.registry = [thumb, key](const std::string&) { return std::optional{std::pair{thumb, key}}; };
    return c;
  };
  // The id "t1" is usable, as the adoption below shows; the 257-character key alone spoils the
  // record. The sealed original is present, yet the backfill fails instead of falling back to it.
  const auto refused = backfill(cid, "image/jpeg", with_record("t1", std::string(257, 'a')));
  ASSERT_TRUE(std::holds_alternative<BackfillFailed>(refused));
  EXPECT_EQ(std::get<BackfillFailed>(refused).text, "la dirección de miniatura del registro no sirve");
  EXPECT_EQ(mark(cid), std::to_string(kNow));

  // The mark just written does not stop a direct backfill, since only the search applies the hold.
  // Success then clears the mark.
  const auto adopted = backfill(cid, "image/jpeg", with_record("t1", "abcd"));
  ASSERT_TRUE(std::holds_alternative<BackfillAdopted>(adopted));
  EXPECT_EQ(thumb_of(cid), "t1");
  EXPECT_EQ(core::get_media_key(*store, "t1").value()->key_hex, "abcd");
  EXPECT_FALSE(mark(cid));
}

TEST_F(ThumbBackfillTest, FailuresWaitSevenDaysAndStaleMarksGo) {
  const auto cid = sealed_photo("d.jpg");
  // The row stays while the sealed object goes. With no local thumbnail and no record either,
  // nothing is left to make a piece from, and that outcome is marked like a failure.
  fs::remove(account_folder / "media" / "_shared" / cid);
  EXPECT_TRUE(std::holds_alternative<BackfillNoSource>(backfill(cid)));
  EXPECT_EQ(mark(cid), std::to_string(kNow));
  // The hold excludes its last instant: one second before the end the file is still kept out, and
  // at exactly kNow + kBackfillFailureHold it is a candidate again.
  EXPECT_TRUE(candidates(kNow + kBackfillFailureHold - 1).empty());
  EXPECT_EQ(candidates(kNow + kBackfillFailureHold), std::vector<std::string>{cid});
  // A mark that is no time, or one in the future, holds nothing back.
  for (const char* value : {"", "tarde", "1800000999"}) {
    ASSERT_TRUE(core::set_config(*store, "thumbmig:fail:" + cid, value));
    EXPECT_EQ(candidates(), std::vector<std::string>{cid}) << value;
  }
  // A mark of a file that is no longer a candidate is removed by the search.
  ASSERT_TRUE(core::set_config(*store, "thumbmig:fail:gone", std::to_string(kNow)));
  auto found = find_thumbnail_candidates(*store, own_peer.to_bytes(), kNow).value();
  EXPECT_EQ(found.marks_removed, 1u);
  EXPECT_FALSE(mark("gone"));
}

TEST(CompleteJpeg, EndMarkerAndWholeDecoding) {
  ASSERT_TRUE(core::testing::run_quietly("command -v ffmpeg")) << "ffmpeg is missing (scripts/install-deps)";
  corvetail::testing::TempFolder folder;
  const auto path = folder.path() / "p.jpg";
  ASSERT_TRUE(core::testing::run_quietly("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 " + path.string()));
  Bytes jpeg = core::testing::read_file(path);
  EXPECT_TRUE(is_complete_jpeg(jpeg));
  // Zero bytes after the end marker are tolerated, so the check cannot simply compare the last two
  // bytes.
  Bytes padded = jpeg;
  padded.insert(padded.end(), 5, 0);
  EXPECT_TRUE(is_complete_jpeg(padded));
  // A JPEG's end marker is two bytes long, so this cut removes just the marker and leaves the
  // picture data whole.
  Bytes cut(jpeg.begin(), jpeg.end() - 2);
  EXPECT_FALSE(is_complete_jpeg(cut));
  EXPECT_FALSE(is_complete_jpeg(Bytes{}));
}

}  // namespace
}  // namespace corvetail::app::testing
