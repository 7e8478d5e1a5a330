#pragma once
// The account's media folder as the vault reads it at each command.
#include <filesystem>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// "media:custom_path" when set (a store error counts as unset), else data/"media".
std::filesystem::path vault_media_root(core::SqliteStore& store, const std::filesystem::path& data_folder);

}  // namespace corvetail::app
