#pragma once
// "acct:dirty": local account-state changes may be missing on the nodes. Its token is the time,
// "-" and a process-wide counter, so two marks never read alike and a sync pass deletes the
// mark only when no change came after the token it read at its start.
#include <cstdint>
#include <optional>
#include <string>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::string_view kAcctDirtySetting = "acct:dirty";

/// A new token: `now_s`, "-", the next number of the process-wide counter.
std::string make_acct_dirty_token(std::int64_t now_s);
/// Writes a new token; a failure is logged and changes nothing else.
void mark_account_dirty(SqliteStore& store, std::int64_t now_s);

}  // namespace corvetail::core
