/*
 * Checks the ladder that decides which stretch of history to ask for next. A small history is
 * paged once from the beginning, while a large one starts with a recent window and steps back
 * through wider ones until it reaches time 0. Tests create a ladder, feed it made-up pages through
 * history_round_advance and inspect the cursor and window it leaves. Cursors are exclusive, so
 * reading from time t means asking after t - 1.
 */
#include "core/history/history_ladder.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

// The expected widths and limits below come from these defaults, so changing a default changes the
// numbers in the tests.
const HistoryLadderConfig kConfig{};
constexpr std::int64_t kTop = 1'800'000'000;

// The total comes last here, unlike in LadderPage, so that it can default to 0. The leading true
// says the page has rows.
LadderPage page(std::int64_t first, std::int64_t last, std::uint64_t count, bool more, std::int64_t total = 0) {
  return LadderPage{true, first, last, total, count, more};
}

TEST(HistoryLadder, SmallFillIsOnePassFromTheBeginning) {
  auto ladder = history_round_init_fresh(kConfig, 1500, 0, std::nullopt, kTop);
  ASSERT_EQ(ladder.phase, LadderPhase::Paging);
  EXPECT_EQ(ladder.after, -1);
  EXPECT_FALSE(history_round_advance(ladder, page(100, 200, 1000, true)).stalled);
  // Paging by time alone cannot tell whether second 200 was complete, so the cursor goes to 199
  // and that second is read again.
  EXPECT_EQ(ladder.after, 199) << "the page's last second is asked again";
  history_round_advance(ladder, page(199, 300, 1500, false));
  EXPECT_TRUE(history_round_done(ladder));
  EXPECT_TRUE(history_round_done(history_round_init_fresh(kConfig, 0, 0, std::nullopt, kTop)));
}

TEST(HistoryLadder, FirstWindowFollowsTheDensityWithinItsBounds) {
  struct Case {
    std::int64_t total;
    std::int64_t width;
  };
  const Case cases[] = {
      {10'000, 946'080},           // 31,536,000 × 300 ÷ 10,000
      {3'000, 2'592'000},          // capped at 30 days
      {100'000'000, 600},          // at least 10 minutes
  };
  for (const auto& c : cases) {
    auto ladder = history_round_init_fresh(kConfig, c.total, 0, std::nullopt, kTop);
    EXPECT_EQ(ladder.span, 31'536'000);
    EXPECT_EQ(ladder.after, kTop - c.width - 1) << c.total;
    EXPECT_EQ(ladder.jump_start, kTop - c.width) << c.total;
  }
}

TEST(HistoryLadder, ReadPositionStartsTheFillOnlyWithFewEnoughUnread) {
  // 3,000 messages over a 31,536,000 s span: 2,000 unread means 21,024,000 s back.
  const std::int64_t at_limit = kTop - 21'024'000;
  const auto starts_at = [](std::int64_t read) {
    return history_round_init_fresh(kConfig, 3000, 0, read, kTop).jump_start.value_or(-1);
  };
  EXPECT_EQ(starts_at(at_limit), at_limit);
  // One message stands for 31,536,000 ÷ 3,000 = 10,512 s, so going back that much further adds
  // exactly one unread message and crosses the limit.
  EXPECT_EQ(starts_at(at_limit - 10'512), kTop - 2'592'000) << "2,001 expected unread";
  EXPECT_EQ(starts_at(kTop - 100), kTop - 2'592'000) << "a read position inside the first window changes nothing";
}

TEST(HistoryLadder, SparseWindowsGrowSixteenTimesOthersFour) {
  // 10,000 messages, first window 946,080 s: expects 300 per window of that width.
  for (const auto& [received, factor] : {std::pair<std::uint64_t, std::int64_t>{74, 16}, {75, 4}}) {
    auto ladder = history_round_init_fresh(kConfig, 10'000, 0, std::nullopt, kTop);
    const auto step = history_round_advance(ladder, page(kTop - 900'000, kTop - 5, received, false));
    EXPECT_TRUE(step.moved);
    ASSERT_EQ(ladder.phase, LadderPhase::Stepping);
    EXPECT_EQ(ladder.step_width, 946'080 * factor) << received;
    EXPECT_EQ(ladder.upper, kTop - 946'080);
    EXPECT_EQ(ladder.low, kTop - 946'080 - 946'080 * factor);
    EXPECT_EQ(ladder.after, ladder.low - 1);
    EXPECT_EQ(ladder.windows, 1u);
  }
}

TEST(HistoryLadder, WindowEndsWhenAPageReachesItsUpperEdge) {
  auto ladder = history_round_init_fresh(kConfig, 10'000, 0, std::nullopt, kTop);
  history_round_advance(ladder, page(kTop - 900'000, kTop - 5, 300, false));
  const auto upper = ladder.upper;
  // The page stops 10 s short of the edge, so the window continues from its last second minus one,
  // upper - 11.
  const auto step = history_round_advance(ladder, page(ladder.low, upper - 10, 400, true));
  EXPECT_FALSE(step.moved);
  EXPECT_EQ(ladder.after, upper - 11);
  // Reaching the edge ends the window even though the source says there is more, since what lies
  // above was already read.
  EXPECT_TRUE(history_round_advance(ladder, page(upper - 10, upper, 500, true)).moved);
  EXPECT_EQ(ladder.windows, 2u);
}

TEST(HistoryLadder, OneSecondPagesSaturateAndPagesThatDoNotMoveStall) {
  auto ladder = history_round_init_fresh(kConfig, 1500, 0, std::nullopt, kTop);
  // Stepping back to 499 would bring the same page again without end, so the cursor moves to 500
  // instead.
  auto step = history_round_advance(ladder, page(500, 500, 10, true));
  EXPECT_TRUE(step.saturated);
  EXPECT_EQ(step.after, 500) << "the rest of that second is skipped";
  // This page would put the cursor at 499, behind the 500 already reached, so it stalls and the
  // cursor stays.
  step = history_round_advance(ladder, page(400, 500, 20, true));
  EXPECT_TRUE(step.stalled);
  EXPECT_EQ(ladder.after, 500);
  step = history_round_advance(ladder, LadderPage{false, 0, 0, 0, 20, true});
  EXPECT_TRUE(step.stalled) << "a page without rows while the source says more";
  // With both flags false, a page that ends behind the cursor, 500 against 900, does not stop the
  // round.
  EXPECT_EQ(next_after(false, 900, std::nullopt, page(400, 500, 0, true), false).tag, CursorTag::GoOn);
}

LadderPage keyed(std::int64_t first, std::int64_t last, std::string last_row, bool more = true) {
  auto out = page(first, last, 0, more);
  out.last_row = std::move(last_row);
  return out;
}

// A responder that pages by row is asked after each page's last row: a second that fills pages
// is read whole, and only a page that names the cursor's own row again, or lies behind it, stalls.
TEST(HistoryLadder, PagesByRowGoOnWithinASecondAndStallOnlyWhenTheyRepeat) {
  auto ladder = history_round_init_fresh(kConfig, 1500, 0, std::nullopt, kTop);
  // The row marks the exact place within the second, so the cursor can stay at 500 without going
  // back to 499.
  auto step = history_round_advance(ladder, keyed(400, 500, "r500"));
  EXPECT_FALSE(step.saturated);
  EXPECT_EQ(ladder.after, 500);
  EXPECT_EQ(ladder.after_row, "r500");
  step = history_round_advance(ladder, keyed(500, 500, "r1000"));
  EXPECT_FALSE(step.saturated || step.stalled) << "the rest of a busy second is a page like any other";
  EXPECT_EQ(step.after_row, "r1000");
  EXPECT_TRUE(history_round_advance(ladder, keyed(500, 500, "r1000")).stalled);
  EXPECT_EQ(ladder.after_row, "r1000");

  struct Case {
    const char* name;
    std::int64_t after;
    std::optional<std::string> row;
    LadderPage page;
    CursorTag tag;
  };
  // A cursor without a row has passed its whole second, while one with a row is still inside it. A
  // page by second ending at 501 leads to 500 without a row: progress from r1 within 500, but none
  // for a cursor already past 500.
  const Case cases[] = {
      {"the next second", 500, "r1", keyed(500, 501, "r2"), CursorTag::GoOn},
      {"the same second, another row", 500, "r1", keyed(500, 500, "r2"), CursorTag::GoOn},
      {"the same row again", 500, "r1", keyed(500, 500, "r1"), CursorTag::Stop},
      {"a row of an earlier second", 500, "r1", keyed(400, 499, "r0"), CursorTag::Stop},
      {"a row of a second asked past whole", 500, std::nullopt, keyed(500, 500, "r1"), CursorTag::Stop},
      {"no rows", 500, "r1", LadderPage{}, CursorTag::Stop},
      {"by second from a row in the same second", 500, "r1", page(499, 501, 0, true), CursorTag::GoOn},
      {"by second, not past the cursor", 500, std::nullopt, page(499, 501, 0, true), CursorTag::Stop},
  };
  for (const auto& c : cases) EXPECT_EQ(next_after(true, c.after, c.row, c.page, true).tag, c.tag) << c.name;
}

TEST(HistoryLadder, AWindowStartsItsFirstPageAfterAWholeSecond) {
  auto ladder = history_round_init_fresh(kConfig, 10'000, 0, std::nullopt, kTop);
  history_round_advance(ladder, keyed(kTop - 900'000, kTop - 5, "r1", true));
  EXPECT_EQ(ladder.after_row, "r1");
  // Having no more rows ends the window. The next one lies further back, so the old row must be
  // cleared or it would point outside it.
  history_round_advance(ladder, keyed(kTop - 5, kTop - 1, "r2", false));
  ASSERT_EQ(ladder.phase, LadderPhase::Stepping);
  EXPECT_EQ(ladder.after, ladder.low - 1);
  EXPECT_FALSE(ladder.after_row);
}

TEST(HistoryLadder, LastWindowReachesDownToTheBeginning) {
  auto ladder = history_round_init(kConfig, 10'000, 1000, 1500, 1400, 0, 1600);
  ASSERT_TRUE(ladder.bounded);
  // A window of 2,000 s reaches below time 0 from here, so its low edge is cut to 0 and the cursor
  // becomes -1.
  ladder.width = 2000;
  history_round_advance(ladder, page(1400, 1450, 10, false));
  ASSERT_EQ(ladder.phase, LadderPhase::Stepping);
  EXPECT_EQ(ladder.after, -1);
  EXPECT_EQ(ladder.low, 0);
  EXPECT_EQ(ladder.step_width, 2000);
  // With the low edge at 0 there is nothing further back, so the end of this window ends the
  // ladder.
  history_round_advance(ladder, page(5, 1400, 20, false));
  EXPECT_TRUE(history_round_done(ladder));
}

TEST(HistoryLadder, ResumedLadderStartsAtItsCursorWithoutJumping) {
  // The negative total counts as 0. That leaves no density to derive a width from, and the width
  // is the 30-day cap.
  auto ladder = history_round_init(kConfig, -5, 0, 5000, 0, 7, 6000);
  EXPECT_EQ(ladder.after, -1) << "never below -1";
  EXPECT_EQ(ladder.total, 0);
  EXPECT_FALSE(ladder.jump_start);
  EXPECT_EQ(ladder.width, 2'592'000);
  EXPECT_EQ(ladder.last_count, 7u);
}

}  // namespace
}  // namespace corvetail::core
