/*
 * Deletes the stored copy of media objects that nothing names any more. For each id the reference
 * check runs first, and its answer decides whether files, previews and rows go. The list of media
 * roots is worked out once per call and shared by all the ids.
 */
#include "core/messaging/withdrawn_media.hpp"

#include <optional>

#include "core/media/media_paths.hpp"
#include "core/media/object_files.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_object_rows.hpp"
#include "core/store/settings.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

/// The configured media root first, then the default one when they differ; an unreadable
/// setting counts as none.
std::vector<fs::path> media_roots(SqliteStore& store, const fs::path& data_folder) {
  auto custom = get_config(store, "media:custom_path");
  std::vector<fs::path> roots{media_dir(data_folder, custom ? *custom : std::nullopt)};
  const auto fallback = media_dir(data_folder, std::nullopt);
  // Without a custom path both calls give the same folder, and the list keeps one entry.
  if (roots.front() != fallback) roots.push_back(fallback);
  return roots;
}

// The vault entry goes before the question is asked, since it would itself count as a reference.
bool unreferenced(SqliteStore& store, const std::string& cid) {
  (void)forget_sent_media_entry(store, cid);
  auto referenced = is_media_referenced(store, cid);
  return referenced && !*referenced;
}

void remove_object(SqliteStore& store, const fs::path& data_folder, const std::vector<fs::path>& roots,
                   const std::string& cid) {
  // The recorded path is read before its row goes; a failed read counts as none.
  auto recorded = get_media_path(store, cid);
  const auto relative = recorded ? *recorded : std::nullopt;
  for (const auto& root : roots) (void)remove_object_files(MediaLookup{data_folder, root, cid, relative});
  // With an error code fs::remove does not throw on a file it cannot delete, so the rows still go.
  std::error_code ignored;
  fs::remove(data_folder / "thumbs" / cid, ignored);
  fs::remove(data_folder / "thumbs_hq" / cid, ignored);
  (void)delete_media_object_rows(store, cid);
}

}  // namespace

std::vector<std::string> remove_unreferenced_media(SqliteStore& store, const fs::path& data_folder,
                                                   const std::vector<std::string>& cids) {
  std::vector<std::string> removed;
  if (cids.empty()) return removed;
  const auto roots = media_roots(store, data_folder);
  for (const auto& cid : cids) {
    // The id becomes a file name further down, so its name is checked before the store or the disk
    // is touched.
    if (!is_safe_media_name(cid) || !unreferenced(store, cid)) continue;
    remove_object(store, data_folder, roots, cid);
    removed.push_back(cid);
  }
  return removed;
}

}  // namespace corvetail::core
