/*
 * Reads init and segment CIDs out of HLS manifest text and finds a segment's position, first on a
 * literal text and then through the store.
 */
#include "app/media_server/segments/manifest_lines.hpp"

#include <gtest/gtest.h>

#include "core/store/media_hls.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

// Mixes spaces, CRLF endings, a comment that mentions a segment and a segment line with an empty
// CID.
const std::string kManifest =
    "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MAP:URI=\"init_aa.mp4\"\n#EXTINF:4.000000,\n  seg_s1.m4s \r\n"
    "#EXTINF:4.000000,\nseg_s2.m4s\r\n# seg_x.m4s\nseg_.m4s\nseg_s3.m4s\n#EXT-X-ENDLIST\n";

TEST(ManifestLines, SegmentLinesAreTrimmedAndOnlyTheyCount) {
  EXPECT_EQ(manifest_init_cid(kManifest), "aa");
  EXPECT_EQ(manifest_segment_cids(kManifest), (std::vector<std::string>{"s1", "s2", "", "s3"}));
  EXPECT_EQ(find_segment_line(kManifest, "s1"), 0u);
  EXPECT_EQ(find_segment_line(kManifest, "s2"), 1u);
  // The empty name at position 2 still takes a place, so s3 is at 3; skipping it would shift later
  // segments onto the wrong bytes.
  EXPECT_EQ(find_segment_line(kManifest, "s3"), 3u);
  EXPECT_EQ(find_segment_line(kManifest, "x"), std::nullopt);
  EXPECT_EQ(manifest_init_cid("#EXT-X-MAP:URI=\"init_.mp4\"\n"), "");
  // The quotes are required: without them there is no init at all, unlike the quoted empty name
  // above, which gives an empty string.
  EXPECT_EQ(manifest_init_cid("#EXT-X-MAP:URI=init_aa.mp4\n"), std::nullopt);
}

TEST(ManifestLines, SegmentIndexComesFromTheStoredManifest) {
  corvetail::testing::TempFolder folder;
  auto store = core::open_store(folder.path() / "db").value();
  ASSERT_TRUE(core::upsert_media_hls(*store, "video", kManifest, "aa", {"s1", "s2", "s3"}, 1));
  using Kind = ManifestPosition::Kind;
  // The piece is in the manifest, but the last argument set to true skips the search.
  EXPECT_EQ(segment_index_in_manifest(*store, "video", "s2", true).kind, Kind::NotLookedUp);
  const ManifestPosition found = segment_index_in_manifest(*store, "video", "s2", false);
  EXPECT_EQ(found.kind, Kind::Found);
  EXPECT_EQ(found.index, 1u);
  EXPECT_EQ(segment_index_in_manifest(*store, "video", "zz", false).kind, Kind::NotFound);
  EXPECT_EQ(segment_index_in_manifest(*store, "other", "s2", false).kind, Kind::NotFound);
}

}  // namespace
}  // namespace corvetail::app
