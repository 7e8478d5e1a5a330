#pragma once
// A new own media object entered for backup: listed among this run's own objects, its
// presence on disk recorded, and the Lethe nodes of its shard told. Blocking (a disk lookup).
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/state/state.hpp"

namespace corvetail::app {

/// An empty content id or a size of 0 does nothing.
void register_own_backup(const AppState& state, core::SqliteStore& store, const std::filesystem::path& data_folder,
                         const std::string& mime, const std::string& cid, std::uint64_t sealed_size);

}  // namespace corvetail::app
