#pragma once
// The thumbnail piece named on a vault (shared) file's row. A row keeps the first thumbnail it
// was given: a send of the same file, or the vault's own thumbnailer, only fills a gap.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Sets the row's `thumb_cid` while it is empty; whether a row changed. An empty CID or
/// thumbnail CID changes nothing and gives false.
Result<bool> set_shared_file_thumb_if_empty(SqliteStore& store, std::string_view cid, std::string_view thumb_cid);

/// Sets the row's `thumb_cid` whatever it was; whether a row changed (false when it already
/// held this one). Empty ids change nothing and give false.
Result<bool> set_shared_file_thumb(SqliteStore& store, std::string_view cid, std::string_view thumb_cid);

/// The row's thumbnail id and that piece's key ('' when no key is known); absent when the file
/// has no row or no thumbnail.
Result<std::optional<std::pair<std::string, std::string>>> get_shared_file_thumb(SqliteStore& store,
                                                                                 std::string_view cid);

}  // namespace corvetail::core
