#pragma once
// What the account restore shares between its writers, its follow-up task and the command that
// asks for it: the last status the task produced (one cell, copied in and out under its lock),
// the process-wide wake-up that tells the task a restore was noted, and the writes that raise it.
//
//   auto seen = restore_status_wake().subscribe();   // before looking at the record
//   if (!active(load_restore_status(store))) co_await restore_status_wake().woken(seen);
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/records/system_records.hpp"
#include "app/runtime/wake_all.hpp"
#include "core/store/restore_marks.hpp"

namespace corvetail::app {

class RestoreStatusCell {
 public:
  std::optional<RestoreStatus> get() const;
  void set(RestoreStatus status);

 private:
  mutable std::mutex mutex_;
  std::optional<RestoreStatus> status_;  // guarded by `mutex_`
};

/// Raised by every successful write that starts or moves a restore; made on first use.
WakeAll& restore_status_wake();

/// Notes a restore of `account` that began at `started_at` and wakes the follow-up task.
Result<void> begin_restore_and_wake(core::SqliteStore& store, std::int64_t started_at, std::string_view account,
                                   std::uint64_t root_seen);

/// The store serves `account` now: a restore, unless the account was made on this device. A
/// restore of that account already running keeps its start and only takes the newer root.
/// True when a restore was recorded.
bool note_account_switch(core::SqliteStore& store, std::int64_t now_s, std::string_view account,
                         std::uint64_t root_seen);

/// The task's last status; before its first one, the status the stored record alone gives.
RestoreStatus current_restore_status(const RestoreStatusCell& cell, core::SqliteStore* store, std::string_view account,
                                     std::int64_t now_s);

}  // namespace corvetail::app
