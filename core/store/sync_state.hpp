#pragma once
// Whether the full history sync of a group has been done.
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// True while the group's full history sync is still due (no row, or its flag is 0).
Result<bool> needs_full_history_sync(SqliteStore& store, std::string_view group_id);

Result<void> mark_full_history_synced(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
