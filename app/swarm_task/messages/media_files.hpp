#pragma once
// The media files of messages on disk: which folder holds them, whether a message's media is
// there, and removing a withdrawn object. Media files are named by their content id (with a
// ".mime" file beside), flat in the media folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::swarm_task {

/// The folders media may live in: the configured one ("media:custom_path", a missing or
/// unreadable setting meaning none) first, then the account's default "media" folder.
std::vector<std::filesystem::path> media_folders(core::SqliteStore& store, const std::filesystem::path& data_folder);

/// Where new media goes and is looked for: the first of `media_folders`.
std::filesystem::path media_folder(core::SqliteStore& store, const std::filesystem::path& data_folder);

struct MediaPresence {
  bool on_disk = false;
  /// On disk, or a video whose HLS init piece and first three segments are.
  bool start_ready = false;
};

MediaPresence media_present_on_disk(const std::filesystem::path& folder, const std::string& media_cid,
                                    std::string_view media_type, const std::string& hls_init_cid,
                                    const std::vector<std::string>& hls_segment_cids);

/// A content id usable as a file name: 1 to 128 ASCII letters, digits, '-' or '_'.
bool is_valid_media_id(std::string_view cid);

/// Removes "<cid>" and "<cid>.mime" from each folder; failures are dropped. Only for valid ids.
void remove_media_files(const std::vector<std::filesystem::path>& folders, std::string_view cid);

}  // namespace corvetail::app::swarm_task
