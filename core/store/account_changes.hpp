#pragma once
// The durable queues of the account state: `acct_changes` (keys changed here and not yet
// projected), `acct_inflight` (keys of the batch being projected) and `acct_apply_pending`
// (keys merged from other devices and not yet applied to the local tables).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Queues ?1 with the current time; a key already queued keeps one row and takes the newer time.
inline constexpr std::string_view kQueueAcctChangeSql =
    "INSERT INTO acct_changes (key, at) VALUES (?1, strftime('%s','now')) ON CONFLICT(key) DO UPDATE SET at = excluded.at";
/// Notes ?1 as merged and waiting to be applied.
inline constexpr std::string_view kMarkAcctApplyPendingSql =
    "INSERT INTO acct_apply_pending (key, at) VALUES (?1, strftime('%s','now')) "
    "ON CONFLICT(key) DO UPDATE SET at = excluded.at";

/// Queues every key (all or none) with the current time.
Result<void> note_acct_change(SqliteStore& store, std::span<const std::string> keys);
/// Moves up to `limit` queued keys, oldest first (ties by key), into the in-flight set.
Result<std::vector<std::string>> take_acct_changes(SqliteStore& store, std::uint64_t limit);
/// After a crash: every in-flight key goes back to the queue with the current time (a key still
/// queued keeps its own) and the in-flight set empties, in one transaction; the keys moved.
Result<std::uint64_t> acct_recover_inflight(SqliteStore& store);
/// Closes a batch: the keys leave the in-flight set.
Result<void> clear_acct_inflight(SqliteStore& store, std::span<const std::string> keys);
Result<std::uint64_t> count_acct_changes(SqliteStore& store);

Result<void> mark_acct_apply_pending(SqliteStore& store, std::span<const std::string> keys);
/// The keys are applied: they leave `acct_apply_pending`.
Result<void> acct_apply_done(SqliteStore& store, std::span<const std::string> keys);
/// In ascending key order.
Result<std::vector<std::string>> list_acct_apply_pending(SqliteStore& store);
Result<std::uint64_t> count_acct_apply_pending(SqliteStore& store);

/// Queues, with time 0 so that they come first, the key of every account item the store already
/// holds, leaving keys already queued alone; the number of keys queued. Each family commits on its
/// own, so a run that failed half-way is completed by the next.
Result<std::uint64_t> seed_acct_changes(SqliteStore& store);

}  // namespace corvetail::core
