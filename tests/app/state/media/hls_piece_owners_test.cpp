// Which video each HLS piece is of: peers fill the table, so it keeps at most its bound, the
// earliest noted going first, and a piece noted again keeps its first video and its place.
#include "app/state/media/hls_piece_owners.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

TEST(HlsPieceOwnersTest, KeepsItsBoundTheEarliestNotedGoingFirst) {
  HlsPieceOwners owners(2);
  owners.note("a", {"video-1", "video/mp4"});
  owners.note("b", {"video-1", "video/mp4"});
  owners.note("a", {"video-2", "video/mp4"});
  EXPECT_EQ(owners.owner_of("a"), (HlsPieceOwners::Owner{"video-1", "video/mp4"})) << "noted again: its first video";
  owners.note("c", {"video-2", "video/mp4"});
  EXPECT_EQ(owners.owner_of("a"), std::nullopt) << "the earliest noted went";
  EXPECT_TRUE(owners.owner_of("b") && owners.owner_of("c"));
}

}  // namespace
}  // namespace corvetail::app
