#pragma once
// How many of the vault's files are whole on this disk, found where every view of media finds
// them: the Baúl says what is here and what is not once a clean-up freed some of them.
// Blocking (store and disk).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

std::int64_t vault_files_here(core::SqliteStore& store, const std::filesystem::path& data_folder,
                              const std::vector<std::string>& cids);

}  // namespace corvetail::app
