/*
 * Records restores in the store, wakes the follow-up task and answers status queries. An account
 * switch either begins a new restore or updates the running one, and each successful write raises
 * the shared wake-up. Queries prefer the status held in the cell and fall back to one built from
 * the stored record.
 */
#include "app/state/restore_status.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app {
namespace {

RestoreStatus status_from_record(const std::optional<core::RestoreRecord>& record, std::string_view account,
                                 std::int64_t now_s) {
  RestoreStatus status;
  status.restoring = core::restore_running(record, account, now_s);
  // A record of another account must not lend its start time to this one.
  if (record && record->account == account) status.started_at = record->started_at;
  status.phase = status.restoring ? "cuenta" : "hecho";
  status.source = "none";
  return status;
}

}  // namespace

std::optional<RestoreStatus> RestoreStatusCell::get() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void RestoreStatusCell::set(RestoreStatus status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

WakeAll& restore_status_wake() {
  static WakeAll wake;
  return wake;
}

Result<void> begin_restore_and_wake(core::SqliteStore& store, std::int64_t started_at, std::string_view account,
                                  std::uint64_t root_seen) {
  auto begun = core::begin_restore_status(store, started_at, account, root_seen);
  // Woken only after the write succeeded, so the task finds the new record when it looks.
  if (begun) restore_status_wake().wake_all();
  return begun;
}

bool note_account_switch(core::SqliteStore& store, std::int64_t now_s, std::string_view account,
                         std::uint64_t root_seen) {
  // Checked before anything is written: an account made here leaves the stored restore record
  // untouched.
  if (core::created_here_account(store) == account) {
    spdlog::info("[RESTORE] el almacén pasa a una cuenta creada en este dispositivo: no es una restauración");
    return false;
  }
  const auto record = core::load_restore_status(store);
  Result<void> noted;
  // No record, another account's record or a finished one starts afresh at `now_s`. Otherwise the
  // restore is still running, and only `root_seen` is passed on, which keeps its original start.
  if (!record || record->account != account || record->finished_at) {
    noted = begin_restore_and_wake(store, now_s, account, root_seen);
  } else if ((noted = core::note_restore_root_seen(store, root_seen))) {
    // This branch writes directly and has to raise the wake-up itself; `begin_restore_and_wake`
    // does so for the other.
    restore_status_wake().wake_all();
  }
  if (!noted) {
    spdlog::warn("[RESTORE] no se pudo anotar la restauración: {}", noted.error().message);
    return false;
  }
  spdlog::info("[RESTORE] el almacén pasa a otra cuenta: restauración en marcha");
  return true;
}

RestoreStatus current_restore_status(const RestoreStatusCell& cell, core::SqliteStore* store, std::string_view account,
                                     std::int64_t now_s) {
  if (auto held = cell.get()) return *held;
  // A null store counts as having no record, so the query can be answered before the store is
  // open.
  return status_from_record(store ? core::load_restore_status(*store) : std::nullopt, account, now_s);
}

}  // namespace corvetail::app
