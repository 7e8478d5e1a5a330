#pragma once
// The "restore:" settings of an account: either the start of a restore on this device (when it
// began, which account, the account root seen so far, and once it ended, when) or the mark that
// the account was created here. Writing either set first removes every other "restore:" key, in
// one transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr std::string_view kRestorePrefix = "restore:";
/// How long a restore is followed at most: 72 hours.
inline constexpr std::int64_t kRestoreCapSeconds = 259'200;

struct RestoreRecord {
  std::int64_t started_at = 0;
  std::string account;
  std::uint64_t root_seen = 0;
  std::optional<std::int64_t> finished_at;
  bool operator==(const RestoreRecord&) const = default;
};

/// "restore:started_at", "restore:account" and "restore:root_seen", decimals as text.
Result<void> begin_restore_status(SqliteStore& store, std::int64_t started_at, std::string_view account,
                                  std::uint64_t root_seen);

/// The single key "restore:created_here" = `account`.
Result<void> mark_created_here(SqliteStore& store, std::string_view account);

/// The account "restore:created_here" names (blanks trimmed); none when absent or unreadable.
std::optional<std::string> created_here_account(SqliteStore& store);

/// The recorded restore; none without a numeric start or an account, and on store errors.
std::optional<RestoreRecord> load_restore_status(SqliteStore& store);

/// Recorded for `account`, not finished and `now_s` before the 72-hour cap.
bool restore_running(const std::optional<RestoreRecord>& record, std::string_view account, std::int64_t now_s);

/// Whether a restore of `account` runs at `now_s`; store errors are given back.
Result<bool> restore_in_progress(SqliteStore& store, std::string_view account, std::int64_t now_s);

/// A later account root for the restore already recorded.
Result<void> note_restore_root_seen(SqliteStore& store, std::uint64_t root_seen);

/// "restore:finished_at" = `now_s`.
Result<void> mark_restore_finished(SqliteStore& store, std::int64_t now_s);

}  // namespace corvetail::core
