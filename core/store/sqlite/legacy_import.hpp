#pragma once
// One-time import of the legacy key-value store into SQLite, run as the last step of opening.
#include <filesystem>

#include "core/store/sqlite/legacy_store.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Name of the folder, beside the store folder, that receives the legacy files after import.
inline constexpr const char* kLegacyBackupFolderName = "legacy-store-backup";

/// Imports the legacy store in `folder` (recognised by its "conf" entry) unless the settings
/// already hold "_schema_version"; then moves the legacy files into the backup folder.
Result<void> import_legacy_store(SqliteStore& store, const std::filesystem::path& folder, LegacyStoreReader& reader);
/// The same with the reader of this program's legacy store files.
Result<void> import_legacy_store(SqliteStore& store, const std::filesystem::path& folder);

/// Where the legacy files of `folder` are moved: beside it, or inside it when it has no parent.
std::filesystem::path legacy_backup_folder(const std::filesystem::path& folder);

}  // namespace corvetail::core
