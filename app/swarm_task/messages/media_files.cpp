#include "app/swarm_task/messages/media_files.hpp"

#include <algorithm>

#include "app/startup/storage_paths.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::swarm_task {
namespace fs = std::filesystem;
namespace {

bool exists(const fs::path& folder, const std::string& cid) {
  if (!is_valid_media_id(cid)) return false;
  std::error_code error;
  return fs::is_regular_file(folder / cid, error);
}

}  // namespace

std::vector<fs::path> media_folders(core::SqliteStore& store, const fs::path& data_folder) {
  auto custom = core::get_config(store, "media:custom_path");
  std::optional<std::string> setting = custom ? *custom : std::nullopt;
  std::vector<fs::path> folders{media_root_for(data_folder, setting)};
  const fs::path default_folder = media_root_for(data_folder, std::nullopt);
  if (folders.front() != default_folder) folders.push_back(default_folder);
  return folders;
}

fs::path media_folder(core::SqliteStore& store, const fs::path& data_folder) {
  return media_folders(store, data_folder).front();
}

MediaPresence media_present_on_disk(const fs::path& folder, const std::string& media_cid, std::string_view media_type,
                                    const std::string& hls_init_cid, const std::vector<std::string>& hls_segment_cids) {
  MediaPresence presence;
  presence.on_disk = exists(folder, media_cid);
  presence.start_ready = presence.on_disk;
  if (!presence.start_ready && media_type.starts_with("video/") && hls_segment_cids.size() >= 3) {
    presence.start_ready = exists(folder, hls_init_cid) &&
                           std::all_of(hls_segment_cids.begin(), hls_segment_cids.begin() + 3,
                                       [&](const std::string& segment) { return exists(folder, segment); });
  }
  return presence;
}

bool is_valid_media_id(std::string_view cid) {
  if (cid.empty() || cid.size() > 128) return false;
  return std::ranges::all_of(cid, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

void remove_media_files(const std::vector<fs::path>& folders, std::string_view cid) {
  if (!is_valid_media_id(cid)) return;
  for (const auto& folder : folders) {
    std::error_code ignored;
    fs::remove(folder / std::string(cid), ignored);
    fs::remove(folder / (std::string(cid) + ".mime"), ignored);
  }
}

}  // namespace corvetail::app::swarm_task
