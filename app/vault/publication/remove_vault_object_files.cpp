/*
 * Tries each place where the object may lie and goes on after a failed removal, so a missing file
 * in one place never keeps the others. The media root is worked out anew for the call, from the
 * account's current setting.
 */
#include "app/vault/publication/remove_vault_object_files.hpp"

#include "app/vault/publication/vault_media_root.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

void remove_with_side_file(const fs::path& folder, const std::string& cid) {
  std::error_code ignored;
  fs::remove(folder / cid, ignored);
  fs::remove(folder / (cid + ".mime"), ignored);
}

}  // namespace

void remove_vault_object_files(core::SqliteStore& store, const fs::path& data_folder, std::string_view cid_view) {
  // This check must stay ahead of the joins below: the id becomes part of file names that are
  // deleted.
  if (!core::is_safe_media_name(cid_view)) return;
  const std::string cid(cid_view);
  const fs::path media_root = vault_media_root(store, data_folder);
  if (auto recorded = core::get_media_path(store, cid); recorded && *recorded) {
    // A recorded path that is not usable as a relative one is skipped; the fixed places below are
    // tried in any case.
    if (auto relative = core::usable_relative_path(**recorded)) {
      std::error_code ignored;
      fs::remove(media_root / *relative, ignored);
      fs::remove(media_root / (cid + ".mime"), ignored);
    }
  }
  remove_with_side_file(media_root, cid);
  // Without a custom media folder this is the same place as the line above, and the second removal
  // simply finds nothing.
  remove_with_side_file(data_folder / "media", cid);
  remove_with_side_file(data_folder / "media" / "_shared", cid);
}

}  // namespace corvetail::app
