/*
 * Keeps the settings for the chosen media folder in step with the folder on disk. Setting a path
 * creates and marks the folder and records its volume id; reading the state checks that marker
 * against the id; resetting empties both settings, and an empty path means the default folder.
 * Reorganizing moves the chosen folder's content one level down, then points the path setting and
 * the process's Lethe root at the new place.
 */
#include "app/commands/storage/media_folder.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <variant>

#include "app/commands/storage/file_moves.hpp"
#include "app/commands/storage/folder_errors.hpp"
#include "app/program/storage_paths.hpp"
#include "core/account_split/volume_marker.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/overloaded.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCustomPathKey = "media:custom_path";
constexpr const char* kVolumeIdKey = "media:volume_id";
constexpr const char* kMediaRole = "media";

/// A path as text, with what cannot be represented replaced by U+FFFD.
std::string path_text(const fs::path& path) { return utf8_lossy(as_bytes(path.string())); }

// Tells shard folders by name: "3f" and "A0" match, "3g" and "3f0" do not. The size test comes
// first, so name[1] is read only when it exists.
bool is_hex_pair(const std::string& name) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  return name.size() == 2 && hex(name[0]) && hex(name[1]);
}

}  // namespace

MediaPathInfo media_path_info(core::SqliteStore& store, const fs::path& account_folder) {
  MediaPathInfo info;
  info.path.custom_path = core::get_config_or_empty(store, kCustomPathKey);
  info.path.volume_id = core::get_config_or_empty(store, kVolumeIdKey);
  info.path.default_path = path_text(account_folder / "media");
  info.path.available = true;
  // The default folder is reported as available without looking at the disk; only a chosen one is
  // checked.
  if (info.path.custom_path.empty()) return info;
  // With no id stored, nullopt is passed, so no particular volume is asked for.
  const auto expected = info.path.volume_id.empty() ? std::nullopt : std::optional(info.path.volume_id);
  std::visit(Overloaded{
                 [&](const core::volume::Ok&) { info.path.available = true; },
                 [&](const core::volume::Bootstrapped&) { info.path.available = true; },
                 [&](const core::volume::Relocated& moved) {
                   // Found elsewhere still means not available, because the stored path does not
                   // lead there; `relocated_to` tells the caller where the volume is now.
                   info.path.available = false;
                   info.path.relocated_to = path_text(moved.path);
                 },
                 [&](const core::volume::Unavailable&) { info.path.available = false; },
             },
             core::ensure_volume_marker(info.path.custom_path, expected, kMediaRole));
  return info;
}

tl::expected<void, std::string> set_media_path(core::SqliteStore& store, const std::string& path) {
  if (!fs::path(path).is_absolute()) return tl::unexpected(std::string(kFolderNotAbsolute));
  std::error_code error;
  // An existing folder is no error here. Creating comes before storing, so a refused folder leaves
  // the previous setting in force.
  fs::create_directories(path, error);
  if (error) {
    spdlog::warn("[STORAGE] Cannot create directory {}: {}", path, error.message());
    return tl::unexpected(folder_creation_failure(path, error));
  }
  if (auto stored = core::set_config(store, kCustomPathKey, path); !stored) return tl::unexpected(stored.error().message);
  auto marker = core::write_volume_marker(path, kMediaRole);
  if (!marker) {
    spdlog::warn("Custom media path set to {}, but marker write failed: {}", path, marker.error().message);
    return {};
  }
  (void)core::set_config(store, kVolumeIdKey, marker->volume_id);
  spdlog::info("Custom media path set to: {} (volume_id={})", path, marker->volume_id);
  return {};
}

tl::expected<void, std::string> reset_media_path(core::SqliteStore& store) {
  // Only this write decides the result: with the path empty, media_path_info returns before it
  // uses the volume id.
  if (auto stored = core::set_config(store, kCustomPathKey, ""); !stored) return tl::unexpected(stored.error().message);
  (void)core::set_config(store, kVolumeIdKey, "");
  spdlog::info("Media path reset to default");
  return {};
}

tl::expected<MigrateSummary, std::string> reorganize_storage(core::SqliteStore& store) {
  const auto chosen_text = core::get_config_or_empty(store, kCustomPathKey);
  if (chosen_text.empty()) {
    return tl::unexpected(
        std::string("No hay carpeta personalizada configurada. Primero elige una carpeta en Almacenamiento de Media."));
  }
  const fs::path chosen(chosen_text);
  std::error_code error;
  // Checked before create_directories below, which would otherwise build the missing path anew,
  // for instance while its disk is not mounted.
  if (!fs::is_directory(chosen, error)) return tl::unexpected("La carpeta actual no existe: " + chosen_text);
  // Makes a repeated run do nothing: the first turns "/mnt/d/fotos" into "/mnt/d/fotos/media", and
  // the next stops here with a summary of zeros.
  if (chosen.filename() == "media") return MigrateSummary{};
  const auto media = chosen / "media";
  const auto lethe = chosen / "lethe";
  fs::create_directories(media, error);
  if (error) {
    spdlog::warn("[STORAGE] Cannot create {}: {}", media.string(), error.message());
    return tl::unexpected("No puedo crear " + media.string() + ": " + folder_error_reason(error) + ".");
  }

  std::vector<fs::path> entries;
  // Listed in full before the first move, since the moves change the very folder being read.
  for (fs::directory_iterator it(chosen, error), end; !error && it != end; it.increment(error)) entries.push_back(it->path());
  MigrateSummary summary;
  for (const auto& entry : entries) {
    const auto name = entry.filename().string();
    // The "media" folder created above is in the list as well and cannot be moved into itself, so
    // a full listing yields at least one `skipped`.
    if (name == "media" || name == "lethe" || name == "_lethe") {
      ++summary.skipped;
      continue;
    }
    fs::path target_folder = media;
    // "3f" goes to "lethe/3f" and "foto.jpg" to "media/foto.jpg"; "lethe" is created only once a
    // name of two hex digits turns up.
    if (is_hex_pair(name)) {
      std::error_code ignored;  // a folder that cannot be made shows as the move's failure
      fs::create_directories(lethe, ignored);
      target_folder = lethe;
    }
    // A failed entry is counted and the loop goes on, so one bad file does not hold back the
    // others.
    if (move_entry(entry, target_folder / entry.filename())) {
      ++summary.moved;
    } else {
      ++summary.errors;
    }
  }
  // Stored only after the entries have moved, so the setting does not name the new folder while it
  // is still being filled.
  if (auto stored = core::set_config(store, kCustomPathKey, path_text(media)); !stored) {
    return tl::unexpected(stored.error().message);
  }
  // The root held by the process was set for the old layout, so it is worked out again from the
  // new media folder and the "lethe:custom_path" setting. A failed store above returns first and
  // leaves it unchanged.
  core::set_lethe_root(lethe_folder_path(media, core::get_nonempty_config(store, "lethe:custom_path")));
  return summary;
}

}  // namespace corvetail::app
