/*
 * Reads the setting from the store on each call and keeps no copy, so a changed folder counts from
 * the next call.
 */
#include "app/vault/publication/vault_media_root.hpp"

#include "core/media/media_paths.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {

std::filesystem::path vault_media_root(core::SqliteStore& store, const std::filesystem::path& data_folder) {
  auto custom = core::get_config(store, "media:custom_path");
  return core::media_dir(data_folder, custom ? *custom : std::nullopt);
}

}  // namespace corvetail::app
