#pragma once
// Thumbnail reconciliation of one group: the thumbnails its messages name but the node lacks
// ("holes") are asked for in one batch, of the account's other devices first and the Nerve
// nodes behind them. A hole a Nerve node declared missing stays out of the batches for a day,
// and such declarations are forgotten after a week. A private chat is never reconciled here.
//
//   spawn_thumb_reconcile(state, group_id, "entry");   // waits 3 s, then reconciles
#include <string>

#include "app/group_tasks/group_catch_up_tasks.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

inline constexpr std::int64_t kThumbHolesMax = 2000;

/// Ends once the batch is queued, or at once when there is nothing to ask or no one to ask.
p2p::Task<void> reconcile_group_thumbs(AppState state, core::SqliteStorePtr store, std::string group_id,
                                       std::string label, UnixClock now);

/// Starts the reconciliation after 3 s; `label` names the occasion in the log ("entry",
/// "sibling-return", "prewarm"). Nothing starts before start-up has filled the store.
void spawn_thumb_reconcile(const AppState& state, std::string group_id, std::string label);

}  // namespace corvetail::app
