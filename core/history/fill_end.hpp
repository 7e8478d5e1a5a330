#pragma once
// The fill mark's rules around a sibling and the two decisions taken when a fill ends: whether
// the nerves must be asked for a delta, from which time and why. The store work here is a few
// settings reads and writes and one count, short enough to run inside the run's own calls.
//
//   if (!ensure_sibling_mark(run)) …                        // before any sibling is asked
//   auto delta = end_of_fill(run, FillEnd{…});              // a fill reached the end of the history
//   auto delta = after_sibling_done(run, token, since, …);  // a delta with a sibling ended
#include <cstdint>
#include <optional>

#include "core/history/backfill_driver.hpp"
#include "core/history/backfill_run.hpp"
#include "core/store/settings.hpp"

namespace corvetail::core {

/// Writes the run's fill mark while it holds the group: once vouched by a sibling, a stored mark
/// stays vouched. The registry keeps the same floor for the running fill.
void set_run_fill_mark(const BackfillRun& run, std::uint64_t token, std::int64_t floor, bool vouched);

/// Lowers the run's fill mark (and the registry's floor) as windows complete, while it holds the
/// group; a mark never rises.
void lower_run_fill_mark(const BackfillRun& run, std::uint64_t token, std::int64_t floor, bool vouched);

/// A sibling is never asked while the fill mark says no sibling vouched: an own mark is turned
/// vouched first. False only when that write failed.
bool ensure_sibling_mark(const BackfillRun& run);

/// The stored fill mark as the end of a fill reads it.
struct FillMarkReading {
  std::optional<FillMark> mark;  // absent: no mark
  bool failed = false;           // the read failed: counts as vouched by someone unknown
};

struct FillDeltaBound {
  std::int64_t after = 0;
  bool from_plan = false;  // the sibling plan's bound gave it
};
/// Where a delta must start so that what a sibling vouched for is checked by the nerves; none
/// when nothing was vouched.
std::optional<FillDeltaBound> fill_delta_bound(const SiblingPlan* plan, const FillMarkReading& mark,
                                               std::int64_t newest_local);

/// Drops the group's preview setting when it has one.
void drop_preview_mark(const BackfillRun& run);

/// What the end of a fill reads of the run.
struct FillEnd {
  std::int64_t window_total = 0;
  std::uint32_t windows = 0;
  std::optional<p2p::PeerId> current_source;  // asked for the last page
  FillSummary summary;
  const SiblingPlan* plan = nullptr;
  std::uint32_t pages = 0;  // the run's own pages, rows and bytes (not the sibling's)
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  p2p::Duration elapsed{};
};

/// Deletes the fill mark and either asks for a nerve delta (something was vouched, or the fill
/// cannot vouch for the whole history itself) or notes the gap against the one archive that
/// walked it. A fill walked by an archive marks the group's whole history synced.
std::optional<NerveDeltaAsk> end_of_fill(const BackfillRun& run, const FillEnd& end);

/// A delta with a sibling ended: the nerves are asked after the plan's bound, else after
/// `fallback_after`. Releases the run's registry entry.
NerveDeltaAsk after_sibling_done(const BackfillRun& run, std::uint64_t token, std::int64_t fallback_after,
                                 std::int64_t window_total, const SiblingPlan* plan, p2p::Duration elapsed);

}  // namespace corvetail::core
