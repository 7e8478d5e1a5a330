/*
 * Asks media_present_locally about each id in turn and counts the hits; an id listed twice counts
 * twice, and an empty list gives 0.
 */
#include "app/vault/publication/vault_files_here.hpp"

#include <algorithm>

#include "app/state/media/media_presence.hpp"

namespace corvetail::app {

std::int64_t vault_files_here(core::SqliteStore& store, const std::filesystem::path& data_folder,
                              const std::vector<std::string>& cids) {
  return std::count_if(cids.begin(), cids.end(), [&](const std::string& cid) {
    return downloads::media_present_locally(store, data_folder, cid);
  });
}

}  // namespace corvetail::app
