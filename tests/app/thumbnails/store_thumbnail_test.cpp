// Keeping a thumbnail piece as a media object over a real store and folder: written once,
// found by its records, and a media root that cannot hold it.
#include "app/thumbnails/store_thumbnail.hpp"

#include <gtest/gtest.h>

#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

class StoreThumbnailTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the folder is there before the
  // database opens in it and goes only after the fixture has let go of the store.
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = core::open_store(folder / "db").value();
  // The space after the last \xFF ends the hex escape. The result is dereferenced unchecked, so
  // this text must stay one that seals.
  const ThumbPiece piece = *seal_thumb_piece(to_bytes("\xFF\xD8\xFF a small thumbnail"));
};

TEST_F(StoreThumbnailTest, IsWrittenOnceAndRecorded) {
  const auto media_root = folder / "media";
  ASSERT_TRUE(store_thumbnail(*store, media_root, piece));
  // The test never creates the media root or its subfolder; storing has to make both.
  const auto object = media_root / "_fragments" / piece.cid;
  const auto written_at = std::filesystem::last_write_time(object);
  ASSERT_TRUE(store_thumbnail(*store, media_root, piece)) << "a second store succeeds";
  EXPECT_EQ(std::filesystem::last_write_time(object), written_at) << "and writes nothing";
  EXPECT_EQ(core::testing::read_file(object), piece.sealed);
  EXPECT_EQ(core::testing::read_file(media_root / "_fragments" / (piece.cid + ".mime")), to_bytes("image/jpeg"));
  // The row holds the hash of the plain bytes, while the file is found by the cid, which belongs
  // to the sealed ones.
  EXPECT_EQ(core::get_media_key(*store, piece.cid).value(),
            (core::MediaKeyRow{piece.key_hex, hex_encode(piece.plain_sha256), 1}));
  EXPECT_EQ(core::get_media_path(*store, piece.cid).value(), "_fragments/" + piece.cid);
  EXPECT_EQ(core::locate_media_file({folder.path(), media_root, piece.cid, "_fragments/" + piece.cid}), object)
      << "the media server finds it like any other object";
}

TEST_F(StoreThumbnailTest, AMediaRootThatCannotHoldItRecordsNothing) {
  const auto media_root = folder / "not-a-folder";
  // A regular file stands where the folder should be, so no subfolder can be made under it.
  core::testing::write_file(media_root, to_bytes("a file"));
  const auto stored = store_thumbnail(*store, media_root, piece);
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("Error guardando la miniatura: ")) << stored.error();
  // The outer value says the read worked, the inner nullopt that no row exists.
  EXPECT_EQ(core::get_media_key(*store, piece.cid).value(), std::nullopt);
  EXPECT_EQ(core::get_media_path(*store, piece.cid).value(), std::nullopt);
}

}  // namespace
}  // namespace corvetail::app
