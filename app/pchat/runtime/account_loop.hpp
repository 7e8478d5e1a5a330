#pragma once
// "estado de cuenta": the loop that keeps the account state moving between this device, the
// nodes and the account's other devices. Every 5 s (1 s while another device of the account was
// active in the last 30 days) it runs what is due, each step as a supervised pass:
//   "estado de cuenta (nombre)"  the profile name, every loop pass
//   "estado de cuenta (cambios)" the change flush, when changes are queued (never before the
//                                first projection nor on the first loop pass)
//   "estado de cuenta (sondeo)"  whether a newer root exists, every 20 s (5 s) when nothing else
//                                is due
//   "estado de cuenta"           a sync, when local changes settled (3 s, 1 s, of quiet, never
//                                more than 30 s), a complete pass or the first projection is
//                                due, the poll saw a newer root, or on the first loop pass
//   "estado de cuenta (lista vieja)" the one-time move of the legacy recovery index, once a
//                                full pass has read the nodes whole and the first projection is
//                                done, until it settles (6 h apart while the nodes have none)
// Failures of the full and the legacy-index passes back off, each on its own, from 30 s to 900 s
// (900 s at once when the account does not fit the nodes); "poll now", a network change or a new
// inbox epoch end every back-off at once.
#include <functional>
#include <memory>

#include "app/pchat/account/sync/account_loop_steps.hpp"
#include "app/pchat/runtime/supervised_pass.hpp"

namespace corvetail::app::pchat {

struct AccountLoopHooks {
  AccountLoopParts parts;
  /// Whether the profile name was taken from the account state.
  std::function<p2p::Task<bool>()> reconcile_profile_name;
  /// Whether a record written by another device of the account is at most 30 days old.
  std::function<bool()> other_device_active;
};

/// The outcome kinds the loop schedules by: 1 to 3 completed (up to date, published, partly
/// published), 4 not accepted, 5 incomplete read, 6 too big, 7 failed, 0 no nodes.
int account_sync_kind(const AccountSyncOutcome& outcome);

/// Runs until `stop` fires.
p2p::Task<void> run_account_state_loop(AccountLoopHooks hooks, std::shared_ptr<StopSignal> stop);

}  // namespace corvetail::app::pchat
