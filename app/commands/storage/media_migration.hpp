#pragma once
// Moving the stored media between the default media folder ("media" in the account folder) and
// the folder the user chose ("media:custom_path"). Every file of the source's top level and of
// its direct sub-folders keeps its path below the media folder: a group's photo stays in its
// group's folder, a fragment in "_fragments". The media index holds paths relative to whichever
// folder is the media folder, so its rows stay right as they are. Side files travel with their
// object: the object's content id or its file name followed by ".mime", in the same folder.
// Left where they are: partial downloads (".part", ".partmeta", kept in the default folder
// whatever the media folder), hidden files (the volume marker, temporaries), Lethe folders
// (fragments kept for others) and the other media folder when it lies inside the source.
//
// A name already taken at the target is never overwritten. Holding the same bytes (SHA-256),
// the source is a spare copy and goes (skipped); holding others, the source moves beside it as
// stem + "_" + the first 8 hex digits of its own SHA-256 (+ "." + extension), and the index
// rows of the content id those bytes are (the digest is the id) follow it. Across volumes a
// file is copied under a hidden name and put in place only once the copy's SHA-256 matches;
// the source goes last. A file that does not arrive whole (a full disk) stays where it was,
// its rows unchanged, and counts as an error. Blocking file and store work, one file after
// another.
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
/// and after every file moved. Emptied sub-folders of the default folder go.
tl::expected<MigrateSummary, std::string> migrate_media_files(core::SqliteStore& store,
                                                              const std::filesystem::path& account_folder,
                                                              const MigrateProgressSink& progress);

/// From the chosen folder back into the default one; emptied folders go, the chosen one too.
tl::expected<MigrateSummary, std::string> migrate_media_to_default(core::SqliteStore& store,
                                                                   const std::filesystem::path& account_folder);

}  // namespace corvetail::app
