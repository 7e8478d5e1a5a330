#include "app/media_delete/withdrawn_media_files.hpp"

#include <optional>
#include <string>

#include "core/media/media_paths.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/store/lethe_confirmations.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::app {
namespace fs = std::filesystem;

namespace {

void remove_file(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

void remove_with_mime(const fs::path& folder, const std::string& cid) {
  remove_file(folder / cid);
  remove_file(folder / (cid + ".mime"));
}

}  // namespace

bool remove_withdrawn_media(core::SqliteStore& store, const fs::path& data_folder, std::string_view cid_text) {
  if (!core::is_safe_media_name(cid_text)) return false;
  // The vault entry the sending itself made follows its last message; one the user filed stays.
  (void)core::forget_sent_media_entry(store, cid_text);
  auto referenced = core::is_media_referenced(store, cid_text);
  if (!referenced || *referenced) return false;
  const std::string cid(cid_text);
  // The recorded path is read before its row goes; a failed read counts as none.
  auto recorded = core::get_media_path(store, cid);
  auto custom = core::get_config(store, "media:custom_path");
  const fs::path root = core::media_dir(data_folder, custom ? *custom : std::nullopt);
  if (recorded && *recorded) {
    if (auto relative = core::usable_relative_path(**recorded)) {
      remove_file(root / *relative);
      remove_file((root / *relative).parent_path() / (cid + ".mime"));
    }
  }
  // With the default media root the last two are the first two again; removing twice is
  // harmless.
  remove_with_mime(root, cid);
  remove_with_mime(data_folder / "media" / "_shared", cid);
  remove_file(data_folder / "thumbs" / cid);
  remove_file(data_folder / "thumbs_hq" / cid);
  remove_with_mime(data_folder / "media", cid);
  (void)core::delete_media_path(store, cid);
  (void)core::delete_lethe_confirmation(store, cid);
  return true;
}

}  // namespace corvetail::app
