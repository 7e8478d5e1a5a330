#include "app/commands/media/stored_object_files.hpp"

#include <set>

#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

/// The object's places in lookup order; `with_fragments` adds root/"_fragments"/cid.
std::vector<fs::path> places_of(const ObjectPlaces& places, bool with_fragments) {
  std::vector<fs::path> found;
  if (!core::is_safe_media_name(places.cid)) return found;
  if (places.relative_path) {
    if (auto relative = core::usable_relative_path(*places.relative_path)) found.push_back(places.media_root / *relative);
  }
  found.push_back(places.media_root / places.cid);
  if (with_fragments) found.push_back(places.media_root / "_fragments" / places.cid);
  found.push_back(places.data_folder / "media" / "_shared" / places.cid);
  found.push_back(places.data_folder / "media" / places.cid);
  return found;
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

fs::path account_media_root(core::SqliteStore& store, const fs::path& data_folder) {
  auto custom = core::get_config(store, "media:custom_path");
  return core::media_dir(data_folder, custom ? *custom : std::nullopt);
}

ObjectPlaces object_places(core::SqliteStore& store, const fs::path& data_folder, const fs::path& media_root,
                           std::string cid) {
  auto relative = core::get_media_path(store, cid);
  return ObjectPlaces{data_folder, media_root, std::move(cid), relative ? *relative : std::nullopt};
}

std::optional<fs::path> existing_media_path(const ObjectPlaces& places) {
  for (const auto& path : places_of(places, false)) {
    if (is_file(path)) return path;
  }
  return std::nullopt;
}

bool remove_cid_files(const ObjectPlaces& places) {
  bool existed = false;
  for (const auto& path : places_of(places, true)) {
    if (!is_file(path)) continue;
    existed = true;
    std::error_code ignored;
    fs::remove(path, ignored);
    fs::remove(path.parent_path() / (places.cid + ".mime"), ignored);
  }
  return existed;
}

std::vector<std::string> list_partial_cids(const fs::path& data_folder) {
  std::set<std::string> cids;
  std::error_code error;
  for (fs::directory_iterator it(data_folder / "media", error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    if (path.extension() == ".part" || path.extension() == ".partmeta") cids.insert(path.stem().string());
  }
  return {cids.begin(), cids.end()};
}

}  // namespace corvetail::app
