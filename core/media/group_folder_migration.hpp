#pragma once
// The one-time renaming, at start-up, of group folders named in the older scheme (the first
// 8 hex digits of the group id, "_", anything) to `group_folder_name`, with the media index
// following the folder. Never fails: a folder that cannot be moved stays as it is.
#include <filesystem>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

void migrate_group_folders(const std::filesystem::path& media_root, SqliteStore& store);

}  // namespace corvetail::core
