// The playback start cushion, checked against worked examples of its rule.
#include <gtest/gtest.h>

#include "app/downloads/seeking/start_cushion.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr std::uint64_t kMb = 1'000'000;

/// A current segment of 2 s (chunk 0, stored) and two later ones of one chunk each, 2 s long.
CushionInput three_segments() {
  // Each segment is its start byte, end byte and duration, so segment n coincides with chunk n.
  // Chunks 1 and 2, still to be fetched, are what the estimates below depend on.
  return CushionInput{{{0, kMb, 2}, {kMb, 2 * kMb, 2}, {2 * kMb, 3 * kMb, 2}}, 0, {1, 0, 0}, kMb, 3 * kMb};
}

double lead_of(const CushionEstimate& estimate) {
  // On the wrong alternative the helper records a failure and returns 0 instead of dereferencing
  // null. Since 0 is also a lead expected below, the null check is what exposes that case.
  const auto* found = std::get_if<cushion::Estimate>(&estimate);
  EXPECT_NE(found, nullptr);
  return found ? found->lead : 0;
}

std::string reason_of(const CushionEstimate& estimate) {
  const auto* none = std::get_if<cushion::NoEstimate>(&estimate);
  return none ? none->reason : "(an estimate)";
}

TEST(StartCushion, WorkedExamples) {
  // At 1 MB/s, one chunk at a time, chunk 1 is done at 1 s and chunk 2 at 2 s. Playback needs them
  // at 2 s and 4 s, so the margins are 1 - 2 = -1 and 2 - 4 = -2; the lead is the larger, -1.
  PlaybackSnapshot one_source{{kMb * 1.0}, {}, {}, 1};
  EXPECT_DOUBLE_EQ(lead_of(estimate_start_cushion(three_segments(), one_source)), -1.0);
  // With two requests sharing the same rate, both chunks finish at 2 s. Chunk 1 then arrives just
  // as it is needed, 2 - 2 = 0.
  one_source.window = 2;
  EXPECT_DOUBLE_EQ(lead_of(estimate_start_cushion(three_segments(), one_source)), 0.0);

  PlaybackSnapshot in_flight{{kMb * 1.0}, {{1, kMb * 1.0, 0.5, 0, 1.0}}, {}, 1};
  EXPECT_DOUBLE_EQ(lead_of(estimate_start_cushion(three_segments(), in_flight)), -1.5)
      << "chunk 1 has 500,000 bytes left: done at 0.5 s, chunk 2 at 1.5 s";

  auto stored = three_segments();
  // The current segment's own chunk is now missing, yet the answer is Ready because the later ones
  // are stored. The empty snapshot shows that this is settled before sources are looked at.
  stored.have = {0, 1, 1};
  EXPECT_TRUE(std::holds_alternative<cushion::Ready>(estimate_start_cushion(stored, PlaybackSnapshot{})));
  PlaybackSnapshot current_only{{kMb * 1.0}, {{0, kMb * 1.0, 0, 0, 1.0}}, {}, 1};
  EXPECT_TRUE(std::holds_alternative<cushion::Ready>(estimate_start_cushion(stored, current_only)));
}

TEST(StartCushion, NoEstimateReasons) {
  EXPECT_EQ(reason_of(estimate_start_cushion(three_segments(), PlaybackSnapshot{})), "nada del vídeo en el cable");
  // One source without a known rate is enough to refuse an estimate, even beside another with a
  // rate of 5.0.
  EXPECT_EQ(reason_of(estimate_start_cushion(three_segments(), PlaybackSnapshot{{std::nullopt, 5.0}, {}, {}, 1})),
            "fuente sin historia");
  EXPECT_EQ(reason_of(estimate_start_cushion(three_segments(), PlaybackSnapshot{{0.0}, {}, {}, 1})), "sin caudal");
}

TEST(StartCushion, MediaRateIsZeroWhenTheDurationsSumToZero) {
  auto input = three_segments();
  for (auto& segment : input.segments) segment.duration = 0;
  // The raw sum is now -3 s. The media rate must come out as 0, not as a negative number or a
  // division by zero.
  input.segments[1].duration = -3;
  const auto estimate = estimate_start_cushion(input, PlaybackSnapshot{{kMb * 1.0}, {}, {}, 1});
  ASSERT_TRUE(std::holds_alternative<cushion::Estimate>(estimate));
  EXPECT_EQ(std::get<cushion::Estimate>(estimate).media_rate, 0.0);
  // An index past the three segments leaves nothing later to fetch, so the result is Ready even
  // with no source.
  input.current_segment = 9;
  EXPECT_TRUE(std::holds_alternative<cushion::Ready>(estimate_start_cushion(input, PlaybackSnapshot{})));
}

}  // namespace
}  // namespace corvetail::app::downloads
