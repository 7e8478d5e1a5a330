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

/// Marks the message known absent and removes it with its contenders; its pieces leave the
/// node's Lethe storage (`downloads::apply_lethe_retraction`); then, when the signal's media id
/// is letters and digits only, the objects the message named (its media, thumbnail and
/// HLS pieces) that nothing else names any more leave this node with their files, rows and keys
/// (`core::remove_unreferenced_media`), wherever the media index says they lie.
void delete_message_task(core::SqliteStore& store, const std::filesystem::path& data_folder,
                         const core::DeleteMediaSignal& signal, std::int64_t now);

/// The media half of the above, for a message already removed: `pieces` are the objects it
/// named, listed while its row was there.
void remove_withdrawn_media(core::SqliteStore& store, const std::filesystem::path& data_folder,
                            const core::DeleteMediaSignal& signal, const std::vector<std::string>& pieces);

/// The deleted group's media objects (all the pieces its messages named, listed before its rows
/// were purged) that no message or vault entry of another group still names leave this node as
/// above. Call after the group's rows are purged.
void delete_group_media_task(core::SqliteStore& store, const std::filesystem::path& data_folder,
                             const std::vector<std::string>& cids);

}  // namespace corvetail::app::swarm_task
