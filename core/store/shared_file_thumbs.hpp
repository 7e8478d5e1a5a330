#pragma once
// The thumbnail piece named on a vault (shared) file's row. A row keeps the first thumbnail it
// was given: a send of the same file, or the vault's own thumbnailer, only fills a gap.
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Sets the row's `thumb_cid` while it is empty; whether a row changed. An empty CID or
/// thumbnail CID changes nothing and gives false.
Result<bool> set_shared_file_thumb_if_empty(SqliteStore& store, std::string_view cid, std::string_view thumb_cid);

}  // namespace corvetail::core
