/*
 * Cuts single HLS pieces out of a complete stored video and checks the outcome against the
 * manifest in the store. The fixture publishes a real video, then tests overwrite its manifest,
 * key row or file to provoke a given refusal. Refusals are compared by their exact text, and the
 * shared cut cache decides whether a later call looks at the file again or repeats a remembered
 * answer.
 */
#include "app/media_server/segments/hls_cut.hpp"

#include <gtest/gtest.h>

#include "tests/app/media_server/segments/hls_video_fixture.hpp"

namespace corvetail::app {
namespace {

using testing::HlsVideoTest;
using testing::PublishedVideo;

class HlsCut : public HlsVideoTest {
 protected:
  std::string cut_failure(const PublishedVideo& video, const std::string& piece) {
    const auto cut = cut_hls_piece(*context.cuts, *store, video.cid, video.file, piece);
    // "(cut)" marks success, so one string comparison covers both outcomes.
    return cut ? "(cut)" : cut.error().message;
  }
};

TEST_F(HlsCut, RefusalsAreRememberedForTenMinutesAndOthersAreNot) {
  make();
  const PublishedVideo video = publish(false);
  const std::string segment = video.segment_cids[0];
  const std::string manifest_without_init = "#EXTM3U\nseg_" + segment + ".m4s\n";
  ASSERT_TRUE(core::upsert_media_hls(*store, video.cid, manifest_without_init, "", {}, 2));
  EXPECT_EQ(cut_failure(video, segment), "el manifiesto no declara init");
  // The file is gone, yet the remembered text answers without looking at it.
  std::filesystem::rename(video.file, video.file.string() + ".aside");
  // The suffix "(anotado)" tells a remembered refusal from a fresh one.
  EXPECT_EQ(cut_failure(video, segment), "el manifiesto no declara init (anotado)");
  std::filesystem::rename(video.file.string() + ".aside", video.file);
  // At exactly 600 s the refusal has already lapsed. The file was put back first, since the next
  // call has to read it again.
  clock->advance(std::chrono::seconds(600));
  ASSERT_TRUE(core::upsert_media_hls(*store, video.cid, video.manifest, "", {}, 3));
  EXPECT_EQ(cut_failure(video, segment), "(cut)");
  EXPECT_EQ(cut_failure(video, std::string(64, 'e')), "la pieza no está en el manifiesto del vídeo");
  EXPECT_EQ(cut_failure(video, segment), "(cut)") << "a piece missing from the manifest is not remembered";
  EXPECT_EQ(context.cuts->entry_count(), 1u);
}

TEST_F(HlsCut, KeySchemesSealedSizesAndSegmentCounts) {
  make();
  PublishedVideo sealed = publish(true);
  // The last argument is the key scheme: this row replaces the scheme 1 row that publish wrote,
  // and scheme 2 has no ranged reading.
  ASSERT_TRUE(core::upsert_media_key(*store, sealed.cid, *sealed.key_hex, "digest", 2));
  EXPECT_EQ(cut_failure(sealed, sealed.init_cid), "cifrado sin lectura por rango (esquema 2)");

  PublishedVideo tiny = sealed;
  // A CID of its own keeps the 15-byte file apart from what is stored or remembered for the sealed
  // video.
  tiny.cid = std::string(64, '1');
  tiny.file = context.media_root / tiny.cid;
  core::testing::write_file(tiny.file, Bytes(15, 7));
  ASSERT_TRUE(core::upsert_media_hls(*store, tiny.cid, sealed.manifest, sealed.init_cid, sealed.segment_cids, 1));
  ASSERT_TRUE(core::upsert_media_key(*store, tiny.cid, *sealed.key_hex, "digest", 1));
  EXPECT_EQ(cut_failure(tiny, tiny.init_cid), "completo sellado sin etiqueta: 15");

  PublishedVideo plain = publish(false);
  std::string longer = plain.manifest;
  // The extra entry goes in before the end marker, so the manifest names four segments while the
  // file still yields three.
  longer.insert(longer.find("#EXT-X-ENDLIST"), "#EXTINF:1.000000,\nseg_" + std::string(64, 'f') + ".m4s\n");
  ASSERT_TRUE(core::upsert_media_hls(*store, plain.cid, longer, "", {}, 2));
  EXPECT_EQ(cut_failure(plain, plain.init_cid), "el layout da 3 segmento(s) y el manifiesto 4");
}

TEST_F(HlsCut, APieceThatDiffersFromThePublishersIsAMismatch) {
  make();
  const PublishedVideo video = publish(false);
  // The manifest names another init: the layout refuses it before any piece is cut.
  std::string other = video.manifest;
  const std::string wrong(64, 'd');
  other.replace(other.find(video.init_cid), video.init_cid.size(), wrong);
  ASSERT_TRUE(core::upsert_media_hls(*store, video.cid, other, "", {}, 2));
  // Finding the text at position 0 is a prefix check; the computed CID that follows in the message
  // is left out of the comparison.
  EXPECT_EQ(cut_failure(video, wrong).rfind("layout no montable: el init montado del índice al final da CID ", 0), 0u);

  // Named in the manifest but cut from other bytes: flagged, and not remembered.
  PublishedVideo moved = video;
  moved.cid = std::string(64, '2');
  moved.file = context.media_root / moved.cid;
  core::testing::write_file(moved.file, original);
  std::string renamed = video.manifest;
  const std::string fake_segment(64, '3');
  // Replaces the third segment's name with another of the same 64 characters, so the position
  // still leads to real bytes whose hash is that of the old name.
  renamed.replace(renamed.find(video.segment_cids[2]), 64, fake_segment);
  ASSERT_TRUE(core::upsert_media_hls(*store, moved.cid, renamed, video.init_cid, {}, 1));
  const auto cut = cut_hls_piece(*context.cuts, *store, moved.cid, moved.file, fake_segment);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().cid_mismatch);
  EXPECT_EQ(cut.error().message,
            "el corte da CID " + video.segment_cids[2].substr(0, 16) + " y se pidió " + fake_segment.substr(0, 16));
  // A remembered refusal would make this init fail too; it is cut because the mismatch concerned
  // one piece.
  EXPECT_TRUE(cut_hls_piece(*context.cuts, *store, moved.cid, moved.file, video.init_cid));
}

}  // namespace
}  // namespace corvetail::app
