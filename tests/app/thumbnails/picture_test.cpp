// The geometry of thumbnails: fitting into the square (pictures enlarged, video frames never),
// the turn of a video's declared rotation, and the time of the video frame taken.
#include "app/thumbnails/picture.hpp"

#include <gtest/gtest.h>

#include "app/thumbnails/video_decode.hpp"

namespace corvetail::app {
namespace {

struct FitCase {
  PictureSize from;
  std::uint32_t side;
  PictureSize enlarging;
  PictureSize without_enlarging;
};

TEST(ThumbnailGeometryTest, FitsIntoTheSquare) {
  const FitCase cases[] = {
      {{1000, 500}, 200, {200, 100}, {200, 100}},
      {{100, 50}, 200, {200, 100}, {100, 50}},  // pictures are enlarged, frames never
      {{3000, 1}, 200, {200, 1}, {200, 1}},     // never a zero side
      {{1920, 1080}, 200, {200, 113}, {200, 113}},
      {{1080, 1920}, 200, {113, 200}, {113, 200}},
      {{160, 120}, 200, {200, 150}, {160, 120}},
      {{1920, 1080}, 500, {500, 281}, {500, 281}},
      {{333, 333}, 200, {200, 200}, {200, 200}},
      {{250, 100}, 200, {200, 80}, {200, 80}},
      {{0, 0}, 200, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_enlarging(c.from, c.side), c.enlarging) << c.from.width << "x" << c.from.height;
    EXPECT_EQ(fit_without_enlarging(c.from, c.side), c.without_enlarging) << c.from.width << "x" << c.from.height;
  }
}

TEST(ThumbnailGeometryTest, OnlyQuarterTurnsAreApplied) {
  const std::pair<int, unsigned> cases[] = {{0, 0}, {90, 1}, {180, 2}, {270, 3}, {45, 0}, {360, 0}, {-90, 0}};
  for (const auto& [degrees, turns] : cases) EXPECT_EQ(quarter_turns(degrees), turns) << degrees;
}

TEST(ThumbnailGeometryTest, TurnsClockwise) {
  // 3 × 2 grey picture:  1 2 3
  //                      4 5 6
  const Picture picture{{3, 2}, 1, {1, 2, 3, 4, 5, 6}};
  const std::pair<unsigned, Bytes> cases[] = {
      {0, {1, 2, 3, 4, 5, 6}},
      {1, {4, 1, 5, 2, 6, 3}},  // 2 × 3
      {2, {6, 5, 4, 3, 2, 1}},
      {3, {3, 6, 2, 5, 1, 4}},  // 2 × 3
  };
  for (const auto& [turns, pixels] : cases) {
    const Picture out = turn_clockwise(picture, turns);
    EXPECT_EQ(out.pixels, pixels) << turns;
    EXPECT_EQ(out.size, turned(picture.size, turns)) << turns;
  }
  const Picture rgb{{2, 1}, 3, {1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(turn_clockwise(rgb, 1).pixels, (Bytes{1, 2, 3, 4, 5, 6})) << "pixels move whole";
  EXPECT_EQ(turn_clockwise(rgb, 1).size, (PictureSize{1, 2}));
}

TEST(ThumbnailGeometryTest, TheFrameNearOneSecondOrTheMiddleOfAShortVideo) {
  constexpr std::int64_t kSecond = 10'000'000;
  const std::pair<std::optional<std::int64_t>, std::int64_t> cases[] = {
      {10 * kSecond, kSecond},
      {12 * kSecond / 10, 6 * kSecond / 10},
      {2 * kSecond, kSecond},
      {std::nullopt, kSecond},  // no readable duration
      {9'999, kSecond},         // below a millisecond counts as unknown
      {10'000, 5'000},
      {15'559, 5'000},  // the middle at millisecond precision
  };
  for (const auto& [duration, frame_time] : cases) {
    EXPECT_EQ(thumbnail_frame_time(duration), frame_time) << duration.value_or(-1);
  }
}

}  // namespace
}  // namespace corvetail::app
