#pragma once
// The folder the Lethe fragments live in: by default "lethe" beside (or inside) the media
// folder, or a folder the user chose ("lethe:custom_path", marked as the Lethe volume with its
// id kept in "lethe:volume_id"). Choosing or resetting the folder installs it at once for new
// fragments and keeps the replaced folder searched, so nothing stored there is lost from view;
// the migration then moves the fragments over and stops searching each folder it emptied.
// Blocking file and store work.
#include <filesystem>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "app/records/storage_records.hpp"
#include "core/media/lethe_quota.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The Lethe folder the settings name now.
std::filesystem::path configured_lethe_folder(core::SqliteStore& store, const std::filesystem::path& account_folder);

/// The settings, the folder they resolve to and whether the chosen folder is reachable (a
/// chosen folder without a marker gets one).
LethePathInfo lethe_path_info(core::SqliteStore& store, const std::filesystem::path& account_folder);

/// A blank path is the default folder. A refusal is the user's sentence.
tl::expected<void, std::string> set_lethe_path(core::SqliteStore& store, const std::filesystem::path& account_folder,
                                               const std::string& path);

tl::expected<void, std::string> reset_lethe_path(core::SqliteStore& store, const std::filesystem::path& account_folder);

/// Moves the fragments of the root in use and of the replaced roots into the configured folder,
/// shard folder by shard folder; `quota` (when there is one) admits nothing meanwhile. Across
/// volumes each file is copied under a hidden name, checked (a fragment's SHA-256 must be its
/// name) and renamed before its source goes. A name already taken by the same bytes drops the
/// source (moved); by other bytes both stay (skipped). Never fails: files that cannot be moved
/// count as errors and stay.
MigrateSummary migrate_lethe_fragments(core::SqliteStore& store, const std::filesystem::path& account_folder,
                                       const std::shared_ptr<core::LetheQuota>& quota);

}  // namespace corvetail::app
