#pragma once
// Removing everything the store holds for one group or private chat.
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Deletes the group's messages, contenders, group and chat rows, chat request, directory entry,
/// moderation rows, statistics, sync state, members seen and history bookkeeping, all or nothing. Keeps its key
/// and key events, its archive entry, a saved invitation, its settings and the media.
Result<void> purge_group(SqliteStore& store, std::string_view id);

}  // namespace corvetail::core
