/*
 * Flattens the kept objects of all groups into one list, looking up a display name in the store
 * for each distinct id.
 */
#include "app/commands/media/kept_own_files.hpp"

#include <set>

#include "app/program/log_text.hpp"
#include "core/store/media_messages.hpp"

namespace corvetail::app {

std::vector<KeptOwnFile> kept_own_files(core::SqliteStore& store, const std::vector<PlannedGroup>& groups) {
  std::vector<KeptOwnFile> files;
  std::set<std::string> seen;
  for (const auto& group : groups) {
    for (const auto& kept : group.kept_objects) {
      // The insertion is also the duplicate test: an object kept in two groups takes its place and
      // size from the first.
      if (!seen.insert(kept.cid).second) continue;
      auto info = core::get_media_file_info(store, kept.cid);
      // A lookup without a result and an empty file name fall back alike.
      std::string name = info && !info->media_filename.empty() ? info->media_filename
                                                               : std::string(swarm_task::truncate_utf8(kept.cid, 8));
      files.push_back(KeptOwnFile{kept.cid, std::move(name), kept.bytes});
    }
  }
  return files;
}

}  // namespace corvetail::app
