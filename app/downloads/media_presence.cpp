/*
 * Collects the media folder and the recorded path afresh from the store on each call and leaves
 * the search itself to core::media_exists.
 */
#include "app/downloads/media_presence.hpp"

#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::downloads {

bool media_present_locally(core::SqliteStore& store, const std::filesystem::path& data_folder, std::string_view cid) {
  // A failed store read counts as no value: the default folder is used, or the lookup goes on
  // without a recorded path.
  auto custom = core::get_config(store, "media:custom_path");
  const auto root = core::media_dir(data_folder, custom ? *custom : std::nullopt);
  auto relative = core::get_media_path(store, cid);
  return core::media_exists(core::MediaLookup{data_folder, root, std::string(cid), relative ? *relative : std::nullopt});
}

}  // namespace corvetail::app::downloads
