#include "app/startup/group_stats_start.hpp"

#include <spdlog/spdlog.h>

#include "core/store/groups_stats.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {

void rebuild_group_stats_once(core::SqliteStore& store) {
  // A failed read counts as a missing mark: the rebuild is safe to run again.
  if (auto mark = core::get_config(store, kGroupStatsInitializedKey); mark && *mark == "1") return;
  if (auto rebuilt = core::rebuild_group_stats(store)) {
    spdlog::info("[GROUP-STATS] Rebuilt rolling stats for {} groups", *rebuilt);
  } else {
    spdlog::warn("[GROUP-STATS] Initial rebuild failed: {}", rebuilt.error().message);
  }
  (void)core::set_config(store, kGroupStatsInitializedKey, "1");
}

}  // namespace corvetail::app
