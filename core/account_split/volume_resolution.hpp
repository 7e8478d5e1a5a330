#pragma once
// The folder of each storage role ("media", "lethe"): a custom folder outside the account
// folder is checked by its volume marker, followed to its new place when its disk is mounted
// elsewhere (the new path is stored), marked when it has no marker yet (the new id is stored),
// or reported unavailable. Every call reads the settings and the disk afresh.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/account_split/volume_marker.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct StorageRole {
  std::string_view role;
  std::string_view custom_path_key;
  std::string_view volume_id_key;
  std::filesystem::path default_folder;
};

StorageRole media_role(const std::filesystem::path& account_folder);
StorageRole lethe_role(const std::filesystem::path& account_folder);

struct StorageVolumeStatus {
  std::string role;
  std::string status;  // "ok", "relocated", "bootstrapped" or "unavailable"
  std::string path;
  std::string expected_volume_id;
  std::string previous_path;

  bool operator==(const StorageVolumeStatus&) const = default;
};

/// The event payload, keys in the record's order.
std::string storage_volume_status_json(const StorageVolumeStatus& status);

VolumeResolution resolve_role_volume(const StorageRole& role, SqliteStore& store,
                                     const std::vector<std::filesystem::path>& volumes = mounted_volumes());

/// Emits one interface event; empty before the interface exists.
using VolumeEventSink = std::function<void(std::string_view event, const std::string& payload)>;

/// Resolves the role, logs what it found under "[STORAGE]" and emits "storage-volume-status".
StorageVolumeStatus report_role_volume(const StorageRole& role, SqliteStore& store, const VolumeEventSink& emit,
                                       const std::vector<std::filesystem::path>& volumes = mounted_volumes());

/// Media, then Lethe. Never fails.
void check_storage_volumes(SqliteStore& store, const std::filesystem::path& account_folder, const VolumeEventSink& emit,
                           const std::vector<std::filesystem::path>& volumes = mounted_volumes());

/// The media folder, or the sentence that tells the user its volume is not attached.
Result<std::filesystem::path> resolve_media_volume(SqliteStore& store, const std::filesystem::path& account_folder,
                                                   const std::vector<std::filesystem::path>& volumes = mounted_volumes());

}  // namespace corvetail::core
