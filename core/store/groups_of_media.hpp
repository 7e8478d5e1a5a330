#pragma once
// Which groups carry a media object: the groups whose messages name the content id, oldest
// first message first. Synchronous; callers on the runtime run it on the blocking-work pool.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// At most `limit` group ids, ordered by the time of each group's first message with `cid`,
/// then by group id. Messages without a group and an empty `cid` never match.
Result<std::vector<std::string>> groups_of_media(SqliteStore& store, std::string_view cid, std::int64_t limit);

}  // namespace corvetail::core
