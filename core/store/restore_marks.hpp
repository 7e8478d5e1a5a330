#pragma once
// The "restore:" settings of an account: either the start of a restore on this device (when it
// began, which account, the account root seen so far) or the mark that the account was created
// here. Writing either set first removes every other "restore:" key, in one transaction.
#include <cstdint>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr std::string_view kRestorePrefix = "restore:";

/// "restore:started_at", "restore:account" and "restore:root_seen", decimals as text.
Result<void> begin_restore_status(SqliteStore& store, std::int64_t started_at, std::string_view account,
                                  std::uint64_t root_seen);

/// The single key "restore:created_here" = `account`.
Result<void> mark_created_here(SqliteStore& store, std::string_view account);

}  // namespace corvetail::core
