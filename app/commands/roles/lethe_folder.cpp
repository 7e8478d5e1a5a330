#include "app/commands/roles/lethe_folder.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <variant>
#include <vector>

#include "app/commands/storage/file_moves.hpp"
#include "app/commands/storage/folder_errors.hpp"
#include "app/program/storage_paths.hpp"
#include "core/account_split/volume_marker.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/overloaded.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLetheCustomPathKey = "lethe:custom_path";
constexpr const char* kLetheVolumeIdKey = "lethe:volume_id";
constexpr const char* kLetheRole = "lethe";

fs::path media_root_of(core::SqliteStore& store, const fs::path& account_folder) {
  return core::media_dir(account_folder, core::get_nonempty_config(store, "media:custom_path"));
}

std::string lethe_path_text(const fs::path& path) { return utf8_lossy(as_bytes(path.string())); }

std::string lethe_path_trimmed(const std::string& text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), blank);
  auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

/// A fragment named by its SHA-256 (64 hex digits) is checked against its name when copied;
/// other files (the MIME side files) only against their source.
std::optional<std::string_view> fragment_digest_name(const std::string& name) {
  const bool hex = name.size() == 64 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
                     return std::isxdigit(c) != 0;
                   });
  return hex ? std::optional<std::string_view>(name) : std::nullopt;
}

std::vector<fs::path> lethe_folder_entries(const fs::path& folder, std::error_code& error) {
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

void migrate_fragment_file(const fs::path& from, const fs::path& to, MigrateSummary& summary) {
  std::error_code error;
  if (!fs::is_regular_file(from, error)) return;
  if (fs::exists(to, error)) {
    if (!same_contents(from, to)) {
      ++summary.skipped;
      return;
    }
    // The same object stored twice: the copy in the new root is the one kept.
    fs::remove(from, error);
    if (error) {
      ++summary.errors;
    } else {
      ++summary.moved;
    }
    return;
  }
  const auto name = from.filename().string();
  if (auto failed = move_file_checked(from, to, fragment_digest_name(name))) {
    spdlog::warn("[LETHE-PATH] could not move {}: {}", from.string(), failed.message());
    ++summary.errors;
    return;
  }
  ++summary.moved;
}

/// Whether `inner` is `folder` or lies below it.
bool folder_holds(const fs::path& folder, const fs::path& inner) {
  const auto outer = folder.lexically_normal();
  const auto path = inner.lexically_normal();
  return std::mismatch(outer.begin(), outer.end(), path.begin(), path.end()).first == outer.end();
}

/// One root's shard folders into `target`. True when no folder is left in the root (the files
/// lying at its top, such as its volume marker, are no fragments and stay).
bool migrate_lethe_root(const fs::path& root, const fs::path& target, MigrateSummary& summary) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return true;
  auto entries = lethe_folder_entries(root, error);
  if (error) return false;
  bool emptied = true;
  for (const auto& shard : entries) {
    std::error_code kind_error;
    if (!fs::is_directory(shard, kind_error) || folder_holds(shard, target)) continue;
    const auto destination = target / shard.filename();
    std::error_code ignored;
    fs::create_directories(destination, ignored);
    std::error_code list_error;
    for (const auto& file : lethe_folder_entries(shard, list_error)) {
      migrate_fragment_file(file, destination / file.filename(), summary);
    }
    fs::remove(shard, ignored);  // only when empty
    if (fs::exists(shard, ignored)) emptied = false;
  }
  std::error_code ignored;
  fs::remove(root, ignored);
  return emptied;
}

void install_configured_root(core::SqliteStore& store, const fs::path& account_folder) {
  core::replace_lethe_root(account_folder, configured_lethe_folder(store, account_folder));
}

}  // namespace

fs::path configured_lethe_folder(core::SqliteStore& store, const fs::path& account_folder) {
  return lethe_folder_path(media_root_of(store, account_folder), core::get_nonempty_config(store, kLetheCustomPathKey));
}

LethePathInfo lethe_path_info(core::SqliteStore& store, const fs::path& account_folder) {
  LethePathInfo info;
  auto& path = info.path;
  path.custom_path = core::get_config_or_empty(store, kLetheCustomPathKey);
  path.default_path = lethe_path_text(media_root_of(store, account_folder) / "lethe");
  info.resolved_root = lethe_path_text(configured_lethe_folder(store, account_folder));
  path.volume_id = core::get_config_or_empty(store, kLetheVolumeIdKey);
  path.available = true;
  if (path.custom_path.empty()) return info;
  const auto expected = path.volume_id.empty() ? std::nullopt : std::optional(path.volume_id);
  std::visit(Overloaded{
                 [&](const core::volume::Ok&) { path.available = true; },
                 [&](const core::volume::Bootstrapped&) { path.available = true; },
                 [&](const core::volume::Relocated& moved) {
                   path.available = false;
                   path.relocated_to = lethe_path_text(moved.path);
                 },
                 [&](const core::volume::Unavailable&) { path.available = false; },
             },
             core::ensure_volume_marker(path.custom_path, expected, kLetheRole));
  return info;
}

tl::expected<void, std::string> set_lethe_path(core::SqliteStore& store, const fs::path& account_folder,
                                               const std::string& path) {
  const auto chosen = lethe_path_trimmed(path);
  if (!chosen.empty()) {
    if (!fs::path(chosen).is_absolute()) return tl::unexpected(std::string(kFolderNotAbsolute));
    std::error_code error;
    fs::create_directories(chosen, error);
    if (error) {
      spdlog::warn("[LETHE-PATH] Cannot create directory: {}", error.message());
      return tl::unexpected(folder_creation_failure(chosen, error));
    }
    if (auto marker = core::write_volume_marker(chosen, kLetheRole)) {
      (void)core::set_config(store, kLetheVolumeIdKey, marker->volume_id);
    } else {
      spdlog::warn("[LETHE-PATH] marker write failed at {}: {}", chosen, marker.error().message);
    }
  } else {
    (void)core::set_config(store, kLetheVolumeIdKey, "");
  }
  if (auto stored = core::set_config(store, kLetheCustomPathKey, chosen); !stored) {
    return tl::unexpected(stored.error().message);
  }
  install_configured_root(store, account_folder);
  spdlog::info("[LETHE-PATH] custom set to '{}' → root {}", chosen, core::lethe_dir(account_folder).string());
  return {};
}

tl::expected<void, std::string> reset_lethe_path(core::SqliteStore& store, const fs::path& account_folder) {
  if (auto stored = core::set_config(store, kLetheCustomPathKey, ""); !stored) {
    return tl::unexpected(stored.error().message);
  }
  (void)core::set_config(store, kLetheVolumeIdKey, "");
  install_configured_root(store, account_folder);
  spdlog::info("[LETHE-PATH] reset to default {}", core::lethe_dir(account_folder).string());
  return {};
}

MigrateSummary migrate_lethe_fragments(core::SqliteStore& store, const fs::path& account_folder,
                                       const std::shared_ptr<core::LetheQuota>& quota) {
  MigrateSummary summary;
  const auto target = configured_lethe_folder(store, account_folder);
  // The root in use joins the replaced ones, so every root that may still hold fragments is a
  // source, and each stays searched until it is emptied.
  install_configured_root(store, account_folder);
  const auto sources = core::replaced_lethe_roots();
  if (sources.empty()) return summary;
  const bool was_stopped = quota && quota->stopped();
  if (quota) quota->set_stopped(true);
  std::error_code ignored;
  fs::create_directories(target, ignored);
  for (const auto& root : sources) {
    if (migrate_lethe_root(root, target, summary)) core::forget_replaced_lethe_root(root);
  }
  if (quota) quota->set_stopped(was_stopped);
  spdlog::info("[LETHE-PATH] migrated into {}: moved={} skipped={} errors={}", target.string(), summary.moved,
               summary.skipped, summary.errors);
  return summary;
}

}  // namespace corvetail::app
