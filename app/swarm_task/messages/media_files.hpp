#pragma once
// The folder that holds the media files of messages on disk.
#include <filesystem>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::swarm_task {

/// The media root: the configured folder ("media:custom_path", a missing or unreadable setting
/// meaning none), else the account's default "media" folder.
std::filesystem::path media_folder(core::SqliteStore& store, const std::filesystem::path& data_folder);

}  // namespace corvetail::app::swarm_task
