#pragma once
// The files of a vault object taken off the disk: at its recorded path, in the media folder,
// in data/"media" and in data/"media"/"_shared", each with its ".mime" side file. An id that
// is not a plain object id touches no file. Every removal ignores failure. Blocking.
#include <filesystem>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

void remove_vault_object_files(core::SqliteStore& store, const std::filesystem::path& data_folder, std::string_view cid);

}  // namespace corvetail::app
