#pragma once
// Where the account's media folder lives: the default folder ("media" in the account folder)
// or the one the user chose ("media:custom_path"), which carries a volume marker whose id is
// kept in "media:volume_id" so the folder is recognised when its disk is mounted elsewhere.
// These change settings and markers only; `reorganize_storage` also turns a chosen folder that
// holds media directly into a parent of "media" and "lethe". Blocking file and store work.
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "app/records/storage_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The settings and whether the chosen folder is reachable where they say (never rewritten
/// here, even when its volume was found in another folder).
MediaPathInfo media_path_info(core::SqliteStore& store, const std::filesystem::path& account_folder);

/// Creates the folder (given from the root), stores it and marks it; a failed marker is only
/// logged. A refusal is the user's sentence (folder_errors.hpp).
tl::expected<void, std::string> set_media_path(core::SqliteStore& store, const std::string& path);

/// Both settings back to the empty text: the default folder.
tl::expected<void, std::string> reset_media_path(core::SqliteStore& store);

/// The chosen folder's entries into its new "media" and (two-hex-digit shard folders)
/// "lethe" sub-folders; the setting then names the new "media" folder, and the process's
/// Lethe folder follows.
tl::expected<MigrateSummary, std::string> reorganize_storage(core::SqliteStore& store);

}  // namespace corvetail::app
