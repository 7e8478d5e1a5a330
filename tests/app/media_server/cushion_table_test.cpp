/*
 * Checks the table that remembers a video's playlist and estimates from it how far the player's
 * buffer reaches, and the timer that sums up where a wait was spent. A playlist must be remembered
 * first; looking up a segment then gives a context, and that context is what records a served
 * segment or asks for the clock's state. Times are passed in as arguments, so hours go by without
 * sleeping.
 */
#include "app/media_server/cushion.hpp"

#include <gtest/gtest.h>

#include "app/media_server/wait_times.hpp"

namespace corvetail::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kSeg0(64, 'a');
const std::string kSeg1(64, 'b');
const std::string kSeg2(64, 'c');

std::string playlist() {
  return "#EXTM3U\n#EXTINF:4.0,\nseg_" + kSeg0 + ".m4s\n#EXTINF: 3.5 ,title\r\nseg_" + kSeg1 +
         ".m4s\n#EXTINF:2,\nseg_" + kSeg2 + ".m4s\n";
}

TEST(CushionTable, DurationsTable) {
  EXPECT_EQ(playlist_durations(playlist()), (std::vector<double>{4.0, 3.5, 2.0}));
  // An unreadable, negative or infinite duration becomes 0 and keeps its place, so later durations
  // still line up with their segments. The indented tag counts too.
  EXPECT_EQ(playlist_durations("#EXTINF:abc,\n#EXTINF:-3,\n#EXTINF:inf,\n  #EXTINF:1.5\n"),
            (std::vector<double>{0, 0, 1.5}));
}

TEST(CushionTable, ContextOnlyForDownloadingSegments) {
  CushionTable table;
  const auto t0 = CushionClock::now();
  table.remember_playlist("v", playlist(), t0);
  // Either flag alone rules a context out, and so does a video with no remembered playlist.
  EXPECT_FALSE(table.cushion_context("v", kSeg0, true, false, t0));
  EXPECT_FALSE(table.cushion_context("v", kSeg0, false, true, t0));
  EXPECT_FALSE(table.cushion_context("w", kSeg0, false, false, t0));
  const auto first = table.cushion_context("v", kSeg1, false, false, t0 + seconds(1));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->fresh);
  EXPECT_EQ(first->segment_index, 1u);
  const auto second = table.cushion_context("v", kSeg2, false, false, t0 + seconds(2));
  ASSERT_TRUE(second);
  // Only the first lookup after a playlist can be fresh; this one comes just a second later and is
  // not.
  EXPECT_FALSE(second->fresh);
  EXPECT_FALSE(table.cushion_context("v", std::string(64, 'd'), false, false, t0));
}

TEST(CushionTable, FirstLookupOfAnOldEntryIsNotFresh) {
  CushionTable table;
  const auto t0 = CushionClock::now();
  table.remember_playlist("v", playlist(), t0);
  const auto context = table.cushion_context("v", kSeg0, false, false, t0 + seconds(60));
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->fresh);
}

TEST(CushionTable, PlaybackClock) {
  CushionTable table;
  const auto t0 = CushionClock::now();
  table.remember_playlist("v", playlist(), t0);
  auto seg0 = *table.cushion_context("v", kSeg0, false, false, t0);
  auto seg1 = *table.cushion_context("v", kSeg1, false, false, t0);
  auto seg2 = *table.cushion_context("v", kSeg2, false, false, t0);
  EXPECT_EQ(table.playback_clock_state("v", seg1, t0).kind, ClockState::Kind::NoHistory);
  table.note_segment_served("v", seg0, t0);  // buffer runs to 4 s
  EXPECT_EQ(table.playback_clock_state("v", seg1, t0 + seconds(3)).kind, ClockState::Kind::Playing);
  // Segment 0 was served at 0 s and lasts 4.0 s, so at 8.3 s the buffer has been empty for 8.3 -
  // 4.0 = 4.3 s.
  const auto dry = table.playback_clock_state("v", seg1, t0 + milliseconds(8300));
  EXPECT_EQ(dry.kind, ClockState::Kind::RanDry);
  EXPECT_NEAR(dry.dry_for, 4.3, 1e-6);
  // Segment 1, the one just before, has not been served yet, so segment 0 alone gives segment 2 no
  // history.
  EXPECT_EQ(table.playback_clock_state("v", seg2, t0 + seconds(1)).kind, ClockState::Kind::NoHistory);
  // Served back to back, segment 1 starts where segment 0 ends: the buffer runs to 7.5 s.
  table.note_segment_served("v", seg1, t0 + seconds(1));
  EXPECT_EQ(table.playback_clock_state("v", seg2, t0 + seconds(7)).kind, ClockState::Kind::Playing);
  EXPECT_EQ(table.playback_clock_state("v", seg2, t0 + seconds(8)).kind, ClockState::Kind::RanDry);
  // A newer playlist starts a new clock: the old contexts count for nothing.
  table.remember_playlist("v", playlist(), t0 + seconds(9));
  EXPECT_EQ(table.playback_clock_state("v", seg2, t0 + seconds(9)).kind, ClockState::Kind::NoHistory);
}

TEST(CushionTable, AnHourUntouchedIsForgotten) {
  CushionTable table;
  const auto t0 = CushionClock::now();
  table.remember_playlist("old", playlist(), t0);
  table.remember_playlist("kept", playlist(), t0 + seconds(1800));
  table.remember_playlist("new", playlist(), t0 + seconds(3600));
  // Adding "new" drops "old", untouched for exactly 3600 s, while "kept" is 1800 s old and stays.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_FALSE(table.cushion_context("old", kSeg0, false, false, t0 + seconds(3600)));
}

TEST(WaitTimes, StatesAndTheThreshold) {
  const auto t0 = CushionClock::now();
  WaitTimes quick("abcd", t0, milliseconds(250));
  quick.enter(WaitTimes::Piece, t0);
  // 40 ms is under the 250 ms threshold, so there is no line to log.
  EXPECT_FALSE(quick.close(t0 + milliseconds(40)));

  WaitTimes slow("abcd", t0, milliseconds(250));
  slow.laps = 3;
  slow.pause(t0);  // nothing open: nothing changes
  slow.enter(WaitTimes::Piece, t0);
  slow.enter(WaitTimes::Whole, t0 + milliseconds(100));
  slow.pause(t0 + milliseconds(150));
  // Entering a state closes the one before: piece runs 0 to 100 ms and whole 100 to 150. The pause
  // leaves 150 to 400 uncounted and partial runs 400 to 550, so 100 + 50 + 150 = 300 ms of
  // checking in 550 ms.
  slow.enter(WaitTimes::Partial, t0 + milliseconds(400));
  const auto line = slow.close(t0 + milliseconds(550));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "[HLS-SERVER] Tiempos de la espera de abcd: 3 vueltas, 300 ms comprobando (pieza 100 · completo 50 · "
            "parcial 150) en 550 ms");
  EXPECT_TRUE(slow.close(t0 + milliseconds(600)));
}

}  // namespace
}  // namespace corvetail::app
