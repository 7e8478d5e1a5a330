#pragma once
// The groups (and private chats) this node has registered with the Nerve nodes.
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Records the registration once; the first requester and time stay.
Result<void> archive_group(SqliteStore& store, std::string_view group_id, std::string_view requested_by);

Result<bool> is_group_archived(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
