#include "core/media/group_folder_migration.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/media/object_names.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_index.hpp"

namespace corvetail::core {
namespace fs = std::filesystem;
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/// An older folder name: 8 hex digits (either case), "_", and at least one more byte.
bool is_old_folder_name(std::string_view name) {
  return name.size() > 9 && name[8] == '_' && std::all_of(name.begin(), name.begin() + 8, is_hex_digit);
}

std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) names.push_back(it->path().filename().string());
  if (error) names.clear();
  return names;
}

void migrate_one(const fs::path& media_root, SqliteStore& store, const std::string& old_name) {
  auto groups = load_groups(store);
  if (!groups) return;
  const auto group = std::find_if(groups->begin(), groups->end(), [&](const auto& g) {
    return g.id.size() >= 8 && g.id.compare(0, 8, old_name, 0, 8) == 0;
  });
  if (group == groups->end()) return;
  const std::string new_name = group_folder_name(group->id, group->name);
  if (new_name == old_name) return;
  std::error_code error;
  if (!fs::exists(media_root / old_name, error) || fs::exists(media_root / new_name, error)) return;
  fs::rename(media_root / old_name, media_root / new_name, error);
  if (error) return;
  spdlog::info("[MIGRATE] carpeta del grupo {} renombrada al formato nuevo", group->id.substr(0, 8));
  (void)rewrite_media_paths(store, old_name, new_name);
}

}  // namespace

void migrate_group_folders(const fs::path& media_root, SqliteStore& store) {
  for (const auto& name : entry_names(media_root)) {
    if (is_old_folder_name(name)) migrate_one(media_root, store, name);
  }
}

}  // namespace corvetail::core
