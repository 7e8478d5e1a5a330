#pragma once
// The slow walk that fetches the missing thumbnails of the node's groups ahead of the
// gallery: two minutes after start, and every ten minutes after that, two groups in turn
// (one when there is only one) have their thumbnails reconciled, one after the other, 30 s
// apart. The turn carries on across cycles, so every group comes round.
//
//   spawn(io, boxed(thumb_prewarm_task(timers, store, reconcile)));
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// Groups reconciled in one cycle, at most.
inline constexpr std::size_t kPrewarmBatch = 2;

/// The thumbnail reconciliation of one group, run to its end.
using ReconcileGroupThumbs = std::function<p2p::Task<void>(std::string group_id)>;

/// The positions in a list of `count` groups that the cycle starting at `offset` reconciles,
/// in order: min(2, count) positions from offset on, wrapping round.
std::vector<std::size_t> prewarm_batch(std::size_t offset, std::size_t count);

/// Runs for ever over the groups (private chats left out) the store lists anew each cycle; a
/// failed read counts as no groups.
p2p::Task<void> thumb_prewarm_task(std::shared_ptr<p2p::TimerSource> timers, core::SqliteStorePtr store,
                                   ReconcileGroupThumbs reconcile);

}  // namespace corvetail::app
