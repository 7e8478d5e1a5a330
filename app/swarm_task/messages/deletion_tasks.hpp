#pragma once
// The slow half of an accepted deletion: rows and files are removed off the network task, after
// the interface has been told. Each task runs once, keeps no state and writes no log line; every
// store or file error is dropped.
#include <filesystem>
#include <string>
#include <vector>

#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::swarm_task {

/// Marks the message known absent and removes it with its contenders; then, when its media id
/// is letters and digits only and nothing refers to the object any more (a store error counts
/// as referred), removes the object's files from the media folders.
void delete_message_task(core::SqliteStore& store, const std::filesystem::path& data_folder,
                         const core::DeleteMediaSignal& signal, std::int64_t now);

/// Removes the files of the deleted group's media objects that no message or vault entry of
/// another group still names, from the media folders. Call after the group's rows are purged.
void delete_group_media_task(core::SqliteStore& store, const std::filesystem::path& data_folder,
                             const std::vector<std::string>& cids);

}  // namespace corvetail::app::swarm_task
