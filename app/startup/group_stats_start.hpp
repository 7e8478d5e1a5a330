#pragma once
// The group statistics are rebuilt from the stored messages once per account: on the first
// start, and again on the start after an account merge, which removes the mark to ask for it.
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The settings key whose value "1" says the rebuild has been attempted.
inline constexpr const char* kGroupStatsInitializedKey = "group_stats:initialized";

/// Rebuilds the statistics unless the mark reads exactly "1", then writes the mark whether the
/// rebuild succeeded or not, so a failing rebuild is not retried at every start.
void rebuild_group_stats_once(core::SqliteStore& store);

}  // namespace corvetail::app
