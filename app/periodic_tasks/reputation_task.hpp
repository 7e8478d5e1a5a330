#pragma once
// The periodic upkeep of reputation: every minute each known peer's score in each group is
// recomputed and stored, then its global score, and the interface is told; every sixtieth
// minute likes and reports older than 180 days, and tombstones no report holds up any more,
// are removed.
//
//   spawn(io, boxed(reputation_task(timers, store, emit)));
#include <cstdint>
#include <functional>
#include <memory>

#include "app/program/launch_args.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// Likes and reports older than this are removed.
inline constexpr std::int64_t kModerationHorizonSeconds = 15'552'000;
/// Cycles between two removals.
inline constexpr std::uint64_t kCyclesPerCleanup = 60;

/// One cycle's scoring: every peer of every group scored, each touched peer's global score
/// refreshed; the number of distinct peers touched. A peer text that is not a valid peer id is
/// left alone, and store failures are passed over.
std::size_t refresh_reputation(core::SqliteStore& store, std::size_t& group_count);

/// Runs for ever: 60 s, a cycle, 60 s, a cycle, …; `now_seconds` dates the removals.
p2p::Task<void> reputation_task(std::shared_ptr<p2p::TimerSource> timers, core::SqliteStorePtr store, EmitEvent emit,
                                std::function<std::int64_t()> now_seconds);

}  // namespace corvetail::app
