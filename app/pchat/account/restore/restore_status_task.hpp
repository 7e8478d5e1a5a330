#pragma once
// The follow-up of an account restore, for the life of the program: while a restore of the
// running account is recorded and not ended, every few seconds it takes the progress snapshot,
// keeps the status for `get_restore_status`, sends it to the interface as "restore-status" and
// ends the restore once everything is here or 72 hours have passed. Without a restore it sleeps
// until one is noted.
//
//   p2p::spawn(io, p2p::boxed(restore_status_task(restore_task_parts(state, emit))));
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/pchat/account/restore/restore_tracker.hpp"
#include "app/state/mobile_profile.hpp"
#include "app/state/restore_status.hpp"
#include "app/state/state.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

struct RestoreTaskParts {
  std::shared_ptr<p2p::TimerSource> timers;
  /// The wall clock in Unix seconds.
  std::function<std::int64_t()> unix_now;
  core::SqliteStorePtr store;
  /// The running account's id text.
  std::string account;
  std::shared_ptr<RestoreStatusCell> cell;
  /// One progress snapshot, taken off the runtime's threads.
  std::function<p2p::BoxFuture<Result<RestoreProgress>>()> snapshot;
  EmitEvent emit;
  MobileProfile* profile = &mobile_profile();
  WakeAll* wake = &restore_status_wake();
};

/// The node's parts: its store, running account and private chat's account state; none while
/// one of them is missing.
std::optional<RestoreTaskParts> restore_task_parts(const AppState& state, EmitEvent emit);

p2p::Task<void> restore_status_task(RestoreTaskParts parts);

}  // namespace corvetail::app::pchat
