#pragma once
// Moving the stored media between the default media folder ("media" in the account folder) and
// the folder the user chose ("media:custom_path"). Into the chosen folder, the files of the
// default folder's top level and of its direct sub-folders are arranged: a message's media in
// its group's folder, other content-id files in "_fragments", other files in a folder named
// after the one they came from, or "sin_grupo" from the top. Back to the default folder, the
// files one level down in the chosen folder land flat at its top. Side files (".mime") travel
// with their objects, and the media index learns where each moved content id now lies.
//
// A file whose name is already taken at the target is never overwritten: the source goes only
// when both hold the same bytes (SHA-256), otherwise both stay; either way it counts as
// skipped. Blocking file and store work, one file after another.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <tl/expected.hpp>

#include "app/records/storage_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

inline constexpr const char* kNoCustomFolder = "No hay carpeta personalizada configurada";

/// The "migrate-progress" payload: how far a migration into the chosen folder has come.
struct MigrateProgress {
  std::uint64_t bytes_moved = 0;
  std::uint32_t moved = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_files = 0;
};

void write_value(JsonWriter& writer, const MigrateProgress& progress);

using MigrateProgressSink = std::function<void(const MigrateProgress&)>;

/// From the default folder into the chosen one; `progress` hears once before the first move
/// and after every file moved.
tl::expected<MigrateSummary, std::string> migrate_media_files(core::SqliteStore& store,
                                                              const std::filesystem::path& account_folder,
                                                              const MigrateProgressSink& progress);

/// From the chosen folder's sub-folders back to the top of the default one; emptied folders go.
tl::expected<MigrateSummary, std::string> migrate_media_to_default(core::SqliteStore& store,
                                                                   const std::filesystem::path& account_folder);

}  // namespace corvetail::app
