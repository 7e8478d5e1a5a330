#include "app/commands/media/stored_object_files.hpp"

#include <set>

#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {

namespace fs = std::filesystem;

fs::path account_media_root(core::SqliteStore& store, const fs::path& data_folder) {
  auto custom = core::get_config(store, "media:custom_path");
  return core::media_dir(data_folder, custom ? *custom : std::nullopt);
}

core::MediaLookup object_places(core::SqliteStore& store, const fs::path& data_folder, const fs::path& media_root,
                                std::string cid) {
  auto relative = core::get_media_path(store, cid);
  return core::MediaLookup{data_folder, media_root, std::move(cid), relative ? *relative : std::nullopt};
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
