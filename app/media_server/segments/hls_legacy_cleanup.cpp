/*
 * Deletes the stored HLS fragment files at most once per store: a settings flag ends later calls
 * early, otherwise the ids listed by the store are matched against files in "_fragments" and
 * removed one by one. The flag is written last, or at once when there is no folder, so a run that
 * stops before then is repeated at the next call.
 */
#include "app/media_server/segments/hls_legacy_cleanup.hpp"

#include <spdlog/spdlog.h>

#include "core/media/media_paths.hpp"
#include "core/store/media_census.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClearedKey = "hls:legacy_fragments_cleared";

void mark_done(core::SqliteStore& store) { (void)core::set_config(store, kClearedKey, "1"); }

}  // namespace

void hls_legacy_cleanup(core::SqliteStore& store, const fs::path& account_folder) {
  const auto flag = core::get_config(store, kClearedKey);
  // A failed or empty read of the flag counts as not done; repeating the work is harmless because
  // ids without a file are skipped.
  if (flag && *flag && **flag == "1") return;
  const auto custom = core::get_config(store, "media:custom_path");
  const fs::path folder =
      core::media_dir(account_folder, custom && *custom ? *custom : std::nullopt) / "_fragments";
  std::error_code error;
  if (!fs::exists(folder, error)) {
    mark_done(store);
    return;
  }
  const auto cids = core::list_hls_cids(store);
  if (!cids) {
    spdlog::warn("[HLS-CLEANUP] Cannot read fragment CIDs from DB: {}", cids.error().message);
    // Returns without setting the flag, so the next call tries again.
    return;
  }
  std::uint64_t removed = 0, freed = 0;
  for (const std::string& cid : *cids) {
    // Ids come from the store, which holds peers' messages: only plain object ids name a file.
    if (!core::is_safe_media_name(cid)) continue;
    const fs::path path = folder / cid;
    if (!fs::exists(path, error)) continue;
    const std::uint64_t size = fs::file_size(path, error);
    if (error) error.clear();
    // The store's media path is dropped only after the file is really gone; a file that could not
    // be removed keeps its record.
    if (fs::remove(path, error)) {
      ++removed;
      freed += size;
      (void)core::delete_media_path(store, cid);
    }
    const fs::path mime = folder / (cid + ".mime");
    if (fs::exists(mime, error)) fs::remove(mime, error);
  }
  // Only fragment files count, not their ".mime" companions; 3'145'728 bytes are logged as 3.00
  // MB.
  spdlog::info("[HLS-CLEANUP] Removed {} legacy HLS fragments, freed {:.2f} MB", removed,
               static_cast<double>(freed) / 1'048'576.0);
  mark_done(store);
}

}  // namespace corvetail::app
