#pragma once
// HistoryLadder: which page of a group's history to ask next during a fill. Pages are always
// asked oldest first, after a cursor (a Unix second). The ladder first pages through one window
// ending at `top` (or the whole history when it is small), then climbs down window by window,
// each wider than the last (4 times, or 16 when the window was sparse), until it reaches the
// fill's floor or the beginning of time.
//
// A responder that pages by row (its answers are keyed) is asked after the page's last row, so a
// second that holds more rows than a page is read whole. An older responder only pages by second:
// the cursor then re-asks the last second of a page (the page may have cut it) unless the whole
// page lies within one second: that second is then skipped and reported as saturated, since
// asking it again would bring the same page for ever.
//
// All arithmetic saturates at the signed 64-bit bounds; products are taken in 128 bits.
#include <cstdint>
#include <optional>
#include <string>

namespace corvetail::core {

struct HistoryLadderConfig {
  std::int64_t small_total = 2000;      // at most this many messages: one pass
  std::int64_t per_window = 300;        // messages aimed at per window
  std::int64_t min_width = 600;         // narrowest first window (s)
  std::int64_t max_width = 2'592'000;   // widest first window (s): 30 days
  std::int64_t default_span = 31'536'000;  // span assumed without a floor (s): 365 days
  std::int64_t max_unread = 2000;       // unread messages up to which the read position starts the fill
  std::int64_t slow_growth = 4;         // width factor after a window that brought enough
  std::int64_t fast_growth = 16;        // width factor after a sparse window
};

/// What one page told: its bounds, the source's total and more flag, the local count after it.
struct LadderPage {
  bool has_bounds = false;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = 0;
  std::uint64_t count = 0;
  bool more = false;
  /// From a responder that pages by row: the id of the page's last row (of second `last`).
  std::optional<std::string> last_row{};
};

struct LadderStep {
  bool saturated = false;  // the page lay within one second, which is skipped
  std::int64_t after = 0;  // the next page's cursor when paging went on within the window
  std::optional<std::string> after_row{};  // and the row of that second it starts after
  bool moved = false;      // the window's upper edge changed
  bool stalled = false;    // the page made no progress
};

enum class LadderPhase : std::uint8_t { Paging, Stepping, Done };

struct HistoryLadder {
  HistoryLadderConfig config;
  bool bounded = false;
  std::int64_t floor = 0;
  std::optional<std::int64_t> jump_start;
  LadderPhase phase = LadderPhase::Done;
  std::int64_t after = 0;  // Paging and Stepping: the next page is asked after this
  std::optional<std::string> after_row{};  // within second `after`, after this row
  std::int64_t low = 0;    // Stepping: the window's lower edge
  std::int64_t step_width = 0;  // Stepping: the window's width
  bool adaptive = false;
  std::int64_t top = 0;
  std::int64_t span = 1;
  std::int64_t total = 0;
  std::int64_t upper = 0;
  std::int64_t width = 0;
  std::uint64_t last_count = 0;
  std::uint64_t latest_count = 0;
  std::uint32_t windows = 0;
};

/// A fill that starts without a cursor: one pass for a small history, else the newest window
/// (from the read position when few enough messages are unread there).
HistoryLadder history_round_init_fresh(const HistoryLadderConfig& config, std::int64_t total, std::int64_t floor,
                                       std::optional<std::int64_t> read_ts, std::int64_t top);
/// A fill that pages on from `first_after` (the first message to ask) below `upper_edge`.
HistoryLadder history_round_init(const HistoryLadderConfig& config, std::int64_t total, std::int64_t floor,
                                 std::int64_t upper_edge, std::int64_t first_after, std::uint64_t count,
                                 std::int64_t top);
LadderStep history_round_advance(HistoryLadder& ladder, const LadderPage& page);
bool history_round_done(const HistoryLadder& ladder);

enum class CursorTag : std::uint8_t { GoOn = 0, Saturated = 1, Stop = 2 };
struct NextCursor {
  std::int64_t after = 0;
  std::optional<std::string> row{};
  CursorTag tag = CursorTag::GoOn;
};
/// Where a page asked after second `after` (after `after_row` within it, when named) went on to.
/// A page by row goes on after its last row: Stop when that row is the one asked after, or lies
/// before `after`. A page by second goes on from its last second, or past it when the whole page
/// lies in one second (Saturated when `report`): Stop when that would not move the cursor past
/// `after`. With `check` off the cursor is never held back; a page without rows always stops.
NextCursor next_after(bool check, std::int64_t after, const std::optional<std::string>& after_row,
                      const LadderPage& page, bool report);

/// Pages that keep a cursor by row inside one second. A source may answer each page with one
/// row of that second it made up (or one it already gave), and its cursor would move for ever;
/// a second holds no more rows than the source counts in the whole group, and one whose pages
/// twice in a row store nothing new brings nothing more, once they brought more of it than this
/// node holds: within that, rows it already held (from live delivery, say) are no sign of a
/// source that does not move on, and the rest of the second may follow them.
struct SecondWatch {
  std::optional<std::int64_t> second;
  std::uint64_t rows = 0;  // taken within it
  std::uint32_t idle = 0;  // pages in a row within it that stored nothing new
};
inline constexpr std::uint32_t kIdlePagesWithinASecond = 2;
/// A page moved the cursor from second `from` to second `to` (by row when `by_row`), carrying
/// `rows` rows of which it stored `saved` anew, from a source counting `total` (below 1: no
/// count), this node holding `held` rows of second `to` after it: true when the rest of that
/// second is to be skipped. A cursor that leaves the second forgets it.
bool second_overstays(SecondWatch& watch, std::int64_t from, std::int64_t to, bool by_row, std::uint64_t rows,
                      std::uint64_t saved, std::int64_t total, std::uint64_t held);

/// The width of the first window for `total` messages over `span` seconds.
std::int64_t first_window_width(const HistoryLadderConfig& config, std::int64_t span, std::int64_t total);

}  // namespace corvetail::core
