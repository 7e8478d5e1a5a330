#pragma once
// Album membership from the file's side (`shared_file_albums`): a file may be in any number of
// albums, at most once in each. There are no foreign keys: a membership may name a content id
// without a vault row or an album without a row. Synchronous.
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Puts the file into the album with the current time (an existing membership keeps its
/// time). A file with no vault row first gets one from a message that carries it, or named by
/// its content id when none does. An empty album id does nothing.
Result<void> add_file_to_album(SqliteStore& store, std::string_view cid, std::string_view album_id);

/// The bare membership insert of a record from another device: no vault row is made. Empty ids
/// do nothing.
Result<void> add_file_album_link(SqliteStore& store, std::string_view cid, std::string_view album_id);

/// The albums of one file, in no defined order. Skips unreadable rows.
Result<std::vector<std::string>> list_file_albums(SqliteStore& store, std::string_view cid);

Result<bool> is_file_in_album(SqliteStore& store, std::string_view cid, std::string_view album_id);

}  // namespace corvetail::core
