#pragma once
// The media files of messages on disk: which folders hold them and removing a withdrawn object.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::swarm_task {

/// The folders media may live in: the configured one ("media:custom_path", a missing or
/// unreadable setting meaning none) first, then the account's default "media" folder.
std::vector<std::filesystem::path> media_folders(core::SqliteStore& store, const std::filesystem::path& data_folder);

/// The media root: the first of `media_folders`.
std::filesystem::path media_folder(core::SqliteStore& store, const std::filesystem::path& data_folder);

/// Removes "<cid>" and "<cid>.mime" from each folder; failures are dropped. Only for plain ids.
void remove_media_files(const std::vector<std::filesystem::path>& folders, std::string_view cid);

}  // namespace corvetail::app::swarm_task
