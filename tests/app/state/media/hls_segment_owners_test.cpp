// Which video each HLS segment is of, and which videos are whole here: peers fill both, so each
// keeps at most its bound, the earliest noted going first, and one noted again keeps its place.
#include "app/state/media/hls_segment_owners.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

TEST(HlsSegmentOwnersTest, KeepsItsBoundTheEarliestNotedGoingFirst) {
  HlsSegmentOwners owners(2);
  owners.note("a", {"video-1", "video/mp4"});
  owners.note("b", {"video-1", "video/mp4"});
  owners.note("a", {"video-2", "video/mp4"});
  EXPECT_EQ(owners.owner_of("a"), (HlsSegmentOwners::Owner{"video-1", "video/mp4"})) << "noted again: its first video";
  owners.note("c", {"video-2", "video/mp4"});
  EXPECT_EQ(owners.owner_of("a"), std::nullopt) << "the earliest noted went";
  EXPECT_TRUE(owners.owner_of("b") && owners.owner_of("c"));
}

TEST(HlsSegmentOwnersTest, TheWholeVideosKeepTheirBoundTheEarliestNotedGoingFirst) {
  HlsSegmentOwners owners(2);
  owners.video_whole("video-1");
  owners.video_whole("video-2");
  owners.video_whole("video-1");
  owners.video_whole("video-3");
  EXPECT_FALSE(owners.whole("video-1")) << "noted again, it kept its place and went first";
  EXPECT_TRUE(owners.whole("video-2") && owners.whole("video-3"));
  EXPECT_FALSE(owners.whole("video-4"));
}

}  // namespace
}  // namespace corvetail::app
