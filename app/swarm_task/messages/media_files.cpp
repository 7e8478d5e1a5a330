#include "app/swarm_task/messages/media_files.hpp"

#include <algorithm>

#include "app/startup/storage_paths.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::app::swarm_task {
namespace fs = std::filesystem;

std::vector<fs::path> media_folders(core::SqliteStore& store, const fs::path& data_folder) {
  auto custom = core::get_config(store, "media:custom_path");
  std::optional<std::string> setting = custom ? *custom : std::nullopt;
  std::vector<fs::path> folders{core::media_dir(data_folder, setting)};
  const fs::path default_folder = core::media_dir(data_folder, std::nullopt);
  if (folders.front() != default_folder) folders.push_back(default_folder);
  return folders;
}

fs::path media_folder(core::SqliteStore& store, const fs::path& data_folder) {
  return media_folders(store, data_folder).front();
}

MediaPresence media_present_on_disk(core::SqliteStore& store, const fs::path& data_folder,
                                    const core::ChatMessage& message) {
  const fs::path root = media_folder(store, data_folder);
  auto exists = [&](const std::string& cid) {
    auto recorded = core::get_media_path(store, cid);
    return core::media_exists({data_folder, root, cid, recorded ? std::move(*recorded) : std::nullopt});
  };
  MediaPresence presence;
  presence.on_disk = exists(message.media_cid);
  presence.start_ready = presence.on_disk;
  const auto& segments = message.hls_segment_cids;
  if (!presence.start_ready && message.media_type.starts_with("video/") && segments.size() >= 3) {
    presence.start_ready = exists(message.hls_init_cid) && std::all_of(segments.begin(), segments.begin() + 3, exists);
  }
  return presence;
}

void remove_media_files(const std::vector<fs::path>& folders, std::string_view cid) {
  if (!core::is_safe_media_name(cid)) return;
  for (const auto& folder : folders) {
    std::error_code ignored;
    fs::remove(folder / std::string(cid), ignored);
    fs::remove(folder / (std::string(cid) + ".mime"), ignored);
  }
}

}  // namespace corvetail::app::swarm_task
