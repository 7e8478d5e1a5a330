#pragma once
// Which content ids belong to private chats: their thumbnails, vault files and HLS parts.
// These never go out to the network or to devices of other accounts. Long lists are cut into
// statements of 500 ids (400 when each id is bound twice). Synchronous.
#include <set>
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Those of `thumb_cids` that a private chat's message names as its thumbnail.
Result<std::set<std::string>> filter_pchat_thumb_cids(SqliteStore& store, const std::vector<std::string>& thumb_cids);

/// Those of `cids` that are a vault file from a private chat, or such a file's thumbnail.
Result<std::set<std::string>> filter_pchat_origin_files(SqliteStore& store, const std::vector<std::string>& cids);

/// The init pieces and segments of private chats' messages (empty pieces dropped).
Result<std::set<std::string>> list_pchat_hls_cids(SqliteStore& store);

}  // namespace corvetail::core
