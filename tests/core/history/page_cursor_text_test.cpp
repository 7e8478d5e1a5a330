/*
 * Checks the text given for a history ladder's position: a finished ladder reads "Done" whatever
 * its other fields hold, while Paging and Stepping share one form with the after and window
 * values.
 */
#include "core/history/page_cursor_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvetail::core {
namespace {

TEST(PageCursorText, DoneOrThePageWithItsWindow) {
  struct Case {
    LadderPhase phase;
    std::int64_t after;
    std::uint32_t windows;
    const char* text;
  };
  // The last row takes both numbers to their limits, so a narrower or wrongly signed conversion
  // would show.
  const Case cases[] = {
      {LadderPhase::Done, 500, 3, "Done"},
      {LadderPhase::Paging, -1, 0, "Page { after: -1, window: 0 }"},
      {LadderPhase::Stepping, 1'700'000'000, 2, "Page { after: 1700000000, window: 2 }"},
      {LadderPhase::Paging, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint32_t>::max(),
       "Page { after: -9223372036854775808, window: 4294967295 }"},
  };
  for (const auto& c : cases) {
    HistoryLadder ladder;
    ladder.phase = c.phase;
    ladder.after = c.after;
    ladder.windows = c.windows;
    EXPECT_EQ(page_cursor_text(ladder), c.text);
  }
}

}  // namespace
}  // namespace corvetail::core
