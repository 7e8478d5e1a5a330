/*
 * Walks the stored groups in one endless coroutine: a cycle reads the ids, takes the positions of
 * its batch, awaits one reconciliation at a time and then moves the offset on. The offset lives
 * only in the coroutine, so a new start begins at the first group.
 */
#include "app/thumbnails/thumb_prewarm.hpp"

#include <algorithm>
#include <chrono>

#include "core/store/groups.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstCycleAfter = 120s;
constexpr auto kBetweenGroups = 30s;
constexpr auto kBetweenCycles = 600s;

std::vector<std::string> group_ids(core::SqliteStore& store) {
  std::vector<std::string> ids;
  if (auto groups = core::load_groups(store)) {
    for (auto& group : *groups) ids.push_back(std::move(group.id));
  }
  return ids;
}

}  // namespace

std::vector<std::size_t> prewarm_batch(std::size_t offset, std::size_t count) {
  std::vector<std::size_t> positions;
  // A count of 0 skips the loop, so the modulo never divides by zero, and the minimum keeps a lone
  // group from being listed twice. Offset 4 of 5 groups gives 4, 0.
  for (std::size_t i = 0; i < std::min(kPrewarmBatch, count); ++i) positions.push_back((offset + i) % count);
  return positions;
}

p2p::Task<void> thumb_prewarm_task(std::shared_ptr<p2p::TimerSource> timers, core::SqliteStorePtr store,
                                   ReconcileGroupThumbs reconcile) {
  co_await timers->sleep(kFirstCycleAfter);
  // The list is read anew each cycle; the offset is reduced to its length only when used, so
  // groups added or removed shift the turn.
  std::size_t offset = 0;
  for (;;) {
    const auto groups = group_ids(*store);
    if (!groups.empty()) {
      const auto batch = prewarm_batch(offset, groups.size());
      for (const std::size_t position : batch) {
        co_await reconcile(groups[position]);
        co_await timers->sleep(kBetweenGroups);
      }
      // With five groups the cycles start at 0, 2, 4, 1, 3.
      offset = (offset + batch.size()) % groups.size();
    }
    co_await timers->sleep(kBetweenCycles);
  }
}

}  // namespace corvetail::app
