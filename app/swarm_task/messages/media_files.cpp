/*
 * Works out which folders may hold message media, the configured one first, and deletes a content
 * id's files from the folders it is given.
 */
#include "app/swarm_task/messages/media_files.hpp"


#include "app/startup/storage_paths.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/settings.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::app::swarm_task {
namespace fs = std::filesystem;

std::vector<fs::path> media_folders(core::SqliteStore& store, const fs::path& data_folder) {
  auto custom = core::get_config(store, "media:custom_path");
  std::optional<std::string> setting = custom ? *custom : std::nullopt;
  std::vector<fs::path> folders{core::media_dir(data_folder, setting)};
  const fs::path default_folder = core::media_dir(data_folder, std::nullopt);
  // Paths are compared as written, so two spellings of one folder both stay in the list.
  if (folders.front() != default_folder) folders.push_back(default_folder);
  return folders;
}

fs::path media_folder(core::SqliteStore& store, const fs::path& data_folder) {
  return media_folders(store, data_folder).front();
}

void remove_media_files(const std::vector<fs::path>& folders, std::string_view cid) {
  // The id becomes part of a path below, so an unsafe name removes nothing.
  if (!core::is_safe_media_name(cid)) return;
  for (const auto& folder : folders) {
    // With an error code, a missing file doesn't throw and the remaining removals still run.
    std::error_code ignored;
    fs::remove(folder / std::string(cid), ignored);
    fs::remove(folder / (std::string(cid) + ".mime"), ignored);
  }
}

}  // namespace corvetail::app::swarm_task
