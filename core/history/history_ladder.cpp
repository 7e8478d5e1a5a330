/*
 * Works out a fill's next cursor as state changes alone, sending nothing itself. An init function
 * builds the ladder, then each page goes to `history_round_advance` until `history_round_done`
 * holds. While a window has more to read, `page_on` moves the cursor by `next_after`; once it is
 * read, `next_window` opens the one beneath. `upper`, `width` and `last_count` carry over between
 * windows. `second_overstays` works apart from the ladder, on the `SecondWatch` its caller keeps.
 */
#include "core/history/history_ladder.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace corvetail::core {
namespace {

constexpr std::int64_t kLadderMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLadderMin = std::numeric_limits<std::int64_t>::min();

std::int64_t cap(__int128 value) {
  if (value > kLadderMax) return kLadderMax;
  if (value < kLadderMin) return kLadderMin;
  return static_cast<std::int64_t>(value);
}

std::int64_t minus(std::int64_t a, std::int64_t b) { return cap(static_cast<__int128>(a) - b); }

// Never below 1, since densities are divided by the span.
std::int64_t span_of(std::int64_t floor, std::int64_t top, bool bounded, const HistoryLadderConfig& config) {
  return std::max<std::int64_t>(bounded ? minus(top, floor) : config.default_span, 1);
}

// Messages a window of the current width holds at the fill's average density.
std::int64_t expected(const HistoryLadder& ladder, std::int64_t width) {
  return cap(static_cast<__int128>(std::max<std::int64_t>(width, 0)) * std::max<std::int64_t>(ladder.total, 0) /
             ladder.span);
}

HistoryLadder base(const HistoryLadderConfig& config, std::int64_t total, std::int64_t floor, std::int64_t top) {
  HistoryLadder ladder;
  ladder.config = config;
  ladder.bounded = 0 < floor && floor < top;
  ladder.floor = floor;
  ladder.top = top;
  ladder.span = span_of(floor, top, ladder.bounded, config);
  ladder.total = total;
  return ladder;
}

void page_from(HistoryLadder& ladder, std::int64_t after) {
  ladder.phase = LadderPhase::Paging;
  ladder.after = after;
  ladder.after_row.reset();
}

// Widens by what the window added to the local count, a fallen count adding nothing. With 60
// messages expected, 10 received is sparse (40 < 60) and takes `fast_growth`; 15 is not and takes
// `slow_growth`.
std::int64_t grown(const HistoryLadder& ladder, std::int64_t width, std::uint64_t count) {
  const std::uint64_t received = count > ladder.last_count ? count - ladder.last_count : 0;
  const bool sparse = received < (std::uint64_t{1} << 62) &&
                      static_cast<__int128>(received) * 4 < expected(ladder, width);
  const std::int64_t factor = std::max<std::int64_t>(sparse ? ladder.config.fast_growth : ladder.config.slow_growth, 1);
  return cap(static_cast<__int128>(factor) * std::max<std::int64_t>(width, 1));
}

// Opens the window ending at `upper`, or ends the ladder once `upper` is below 1. With `upper`
// 10000 and width 3000, `low` is 7000; a floor of 8000 makes `low` 0 instead, so the call after
// that window finishes.
void next_window(HistoryLadder& ladder) {
  if (ladder.upper < 1) {
    ladder.upper = 0;
    ladder.phase = LadderPhase::Done;
    return;
  }
  const std::int64_t w = std::max<std::int64_t>(ladder.width, 1);
  const std::int64_t low = minus(ladder.upper, w);
  ++ladder.windows;
  const std::int64_t floor = ladder.bounded ? ladder.floor : 0;
  ladder.phase = LadderPhase::Stepping;
  ladder.step_width = w;
  // The last window reaches down to the beginning rather than stopping short of the floor.
  ladder.low = floor < low ? low : 0;
  // Pages start strictly after the cursor, so one less than `low` keeps the second `low` itself in
  // the window.
  ladder.after = floor < low ? low - 1 : -1;
  ladder.after_row.reset();
}

// Pages on within the current window, or reports that the page did not move the cursor.
void page_on(HistoryLadder& ladder, const LadderPage& page, LadderStep& step) {
  // On Stop the ladder keeps its old cursor and phase, and the caller learns of it only through
  // `stalled`.
  auto next = next_after(true, ladder.after, ladder.after_row, page, true);
  if (next.tag == CursorTag::Stop) {
    step.stalled = true;
    return;
  }
  ladder.after = next.after;
  ladder.after_row = next.row;
  step.after = next.after;
  step.after_row = std::move(next.row);
  step.saturated = next.tag == CursorTag::Saturated;
}

}  // namespace

// The width that should hold `per_window` messages at even density: 10000 messages over 365 days
// give 31536000 * 300 / 10000 = 946080 seconds, within the default limits.
std::int64_t first_window_width(const HistoryLadderConfig& config, std::int64_t span, std::int64_t total) {
  const auto width = cap(static_cast<__int128>(span) * std::max<std::int64_t>(config.per_window, 1) /
                         std::max<std::int64_t>(total, 1));
  return std::clamp(width, config.min_width, std::max(config.max_width, config.min_width));
}

HistoryLadder history_round_init_fresh(const HistoryLadderConfig& config, std::int64_t total, std::int64_t floor,
                                       std::optional<std::int64_t> read_ts, std::int64_t top) {
  HistoryLadder ladder = base(config, total, floor, top);
  // The phase is still Done here, so a fill with no messages is finished before its first page.
  if (total < 1) return ladder;
  ladder.adaptive = true;
  ladder.upper = top;
  const auto whole_pass = [&] {
    page_from(ladder, -1);
    ladder.jump_start = 0;
    ladder.width = 0;
  };
  if (total <= config.small_total) {
    whole_pass();
    return ladder;
  }
  std::int64_t start = minus(top, first_window_width(config, ladder.span, total));
  if (read_ts && 0 < *read_ts && *read_ts < start) {
    // Unread messages are estimated from the average density, not counted: 30 days back, with
    // 10000 messages over 365 days, gives 821, few enough to start at the read position.
    const auto unread = static_cast<__int128>(std::max<std::int64_t>(minus(top, *read_ts), 0)) * total / ladder.span;
    if (unread <= config.max_unread) start = *read_ts;
  }
  if (!ladder.bounded || floor < start) {
    page_from(ladder, minus(start, 1));
    ladder.jump_start = start;
    ladder.width = minus(top, start);
  } else {
    whole_pass();
  }
  return ladder;
}

HistoryLadder history_round_init(const HistoryLadderConfig& config, std::int64_t total, std::int64_t floor,
                                 std::int64_t upper_edge, std::int64_t first_after, std::uint64_t count,
                                 std::int64_t top) {
  HistoryLadder ladder = base(config, std::max<std::int64_t>(total, 0), floor, top);
  // The cursor goes one before `first_after` so that this second is included, and no lower than
  // -1.
  page_from(ladder, std::max<std::int64_t>(minus(first_after, 1), -1));
  ladder.upper = std::max<std::int64_t>(upper_edge, 0);
  // At least as wide as the stretch from `upper_edge` to `top`, so resuming far down does not fall
  // back to narrow windows.
  ladder.width = std::max(first_window_width(config, ladder.span, ladder.total), minus(top, ladder.upper));
  ladder.last_count = ladder.latest_count = count;
  return ladder;
}

LadderStep history_round_advance(HistoryLadder& ladder, const LadderPage& page) {
  ladder.total = std::max(ladder.total, page.total);
  ladder.latest_count = page.count;
  LadderStep step;
  switch (ladder.phase) {
    case LadderPhase::Done: return step;
    case LadderPhase::Paging: {
      if (page.more) {
        page_on(ladder, page, step);
        return step;
      }
      const auto before = ladder.upper;
      if (ladder.adaptive) {
        ladder.width = grown(ladder, ladder.width, page.count);
        // The first window ran from `jump_start` to `top`, so the next must end at `jump_start`.
        // After a whole pass this is 0, which makes `next_window` finish. A ladder from
        // `history_round_init` is not adaptive and keeps its `upper` and width.
        if (ladder.jump_start) ladder.upper = *std::exchange(ladder.jump_start, std::nullopt);
      }
      ladder.last_count = page.count;
      next_window(ladder);
      step.moved = ladder.upper != before;
      return step;
    }
    case LadderPhase::Stepping: {
      // A source may still have newer rows to give, but those past `upper` belong to windows
      // already read.
      const bool complete = (page.has_bounds && ladder.upper <= page.last) || !page.more;
      if (!complete) {
        page_on(ladder, page, step);
        return step;
      }
      ladder.upper = ladder.low;
      ladder.width = grown(ladder, ladder.step_width, page.count);
      ladder.last_count = page.count;
      next_window(ladder);
      step.moved = true;
      return step;
    }
  }
  return step;
}

bool history_round_done(const HistoryLadder& ladder) { return ladder.phase == LadderPhase::Done; }

// Call once per page, in order, as the counts build up in `watch`. With 50 rows held and pages of
// 20 that save nothing, the first two pass (20, 40), the third and fourth are idle (60, 80), and
// the fourth returns true.
bool second_overstays(SecondWatch& watch, std::int64_t from, std::int64_t to, bool by_row, std::uint64_t rows,
                      std::uint64_t saved, std::int64_t total, std::uint64_t held) {
  if (!by_row || from != to) {
    watch = {};
    return false;
  }
  if (watch.second != to) watch = SecondWatch{to};
  watch.rows = rows > UINT64_MAX - watch.rows ? UINT64_MAX : watch.rows + rows;
  // Rows already held count as nothing new only past what this node holds of the second; every
  // page still counts towards the source's own count, so a source repeating them gains nothing.
  if (saved > 0) {
    watch.idle = 0;
  } else if (watch.rows > held) {
    ++watch.idle;
  }
  const bool over = (total >= 1 && watch.rows > static_cast<std::uint64_t>(total)) ||
                    watch.idle >= kIdlePagesWithinASecond;
  if (over) watch = {};
  return over;
}

NextCursor next_after(bool check, std::int64_t after, const std::optional<std::string>& after_row,
                      const LadderPage& page, bool report) {
  if (!page.has_bounds) return {after, after_row, CursorTag::Stop};
  if (page.last_row) {
    // Rows come strictly after the cursor: the same last row, or one of an earlier second, means
    // the responder did not move on.
    const bool same_row = page.last == after && page.last_row == after_row;
    // Without a row, the cursor stands past the whole second `after`, so a row of that same second
    // is also behind it.
    const bool behind = page.last < after || (page.last == after && !after_row);
    const bool held = check && (same_row || behind);
    return {page.last, page.last_row, held ? CursorTag::Stop : CursorTag::GoOn};
  }
  const bool one_second = page.first >= page.last;
  // A page from 100 to 105 goes on after 104, reading 105 again; one wholly within 105 goes on
  // after 105.
  const std::int64_t next = one_second ? page.last : page.last - 1;
  // Staying on the same second still counts as progress when the old cursor named a row, because
  // dropping the row moves past the rest of that second.
  if (check && next <= after && !(next == after && after_row)) return {next, std::nullopt, CursorTag::Stop};
  return {next, std::nullopt, report && one_second ? CursorTag::Saturated : CursorTag::GoOn};
}

}  // namespace corvetail::core
