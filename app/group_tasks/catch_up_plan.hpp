#pragma once
// How entering a group brings its history up to date: a backfill run with a plan, or a plain
// request to the Nerve nodes for what follows the newest local message.
//
// The choice rests on the group's own state (private chat or not, how many messages it holds,
// the fill floor an earlier run reached, a sibling's cut left by an interrupted pass, the
// preview mark of a private chat) and on the account's other devices: any known device allows
// a delta from it, and one that speaks reconciliation lets the run compare with it first
// (`Exact`), which needs at least one local message to compare.
//
// The decision reads the store and belongs on the blocking pool; starting what it chose waits
// for the network task's acceptance and belongs on the runtime:
//   auto decision = decide_catch_up(state, store, group_id, now);   // blocking pool
//   auto mode = start_catch_up(state, group_id, decision);          // BoxFuture<LetheSyncMode>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/network_queues/lethe_sync_plan.hpp"
#include "app/state/state.hpp"

namespace corvetail::app {

/// Another device of the account is known.
bool has_sibling_device(const AppState& state);
/// A known device of the account speaks the reconciliation protocol.
bool any_recon_sibling(const AppState& state);

/// The plan for the group, or nothing when the Nerve nodes should be asked instead. Closes a
/// sibling's cut first when the local count has reached the sibling's total (an exact cut stays
/// while `has_recon_sibling`). A delta follows where the group's history ends
/// (core::history_end_before), bounded by `now_unix` to messages not in the future.
std::optional<LetheSyncPlan> plan_group_history(core::SqliteStore& store, const core::BackfillRegistry& registry,
                                                const std::string& group_id, bool has_sibling, bool has_recon_sibling,
                                                std::int64_t now_unix);

struct CatchUpDecision {
  std::optional<LetheSyncPlan> plan;
  /// Where the group's history ends (core::history_end_before; 0: nothing held): what the Nerve
  /// nodes (without a plan) and, on entering the group, its members online are asked to follow.
  std::int64_t after_ts = 0;
  /// The group holds rows, of anyone: its members online are asked on entering it, from
  /// `after_ts` (0 when it holds only own sends not out yet).
  bool holds_rows = false;
  /// The members the group's own rows prove (core/store/group_members.hpp), whom the members'
  /// request asks among the first.
  std::vector<p2p::PeerId> members;
};

/// Just after a pause of the process, the history is read up to where it stood as the pause
/// began (`state.wake_horizon`).
CatchUpDecision decide_catch_up(const AppState& state, core::SqliteStore& store, const std::string& group_id,
                                std::int64_t now_unix);

/// Starts the run (answering `Fill` or, when the group's run is already going, `FillRunning`)
/// or the Nerve request (answering `Delta` at once). `opened`: the user's opening of the group
/// asks for it.
p2p::BoxFuture<LetheSyncMode> start_catch_up(const AppState& state, const std::string& group_id,
                                             CatchUpDecision decision, bool opened = false);

}  // namespace corvetail::app
