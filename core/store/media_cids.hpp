#pragma once
// Which media content ids the account holds, and which of them belong to private chats (those
// are never announced to the network). Synchronous; callers on the runtime use the blocking pool.
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The content ids of shared files and of message media, each once, in content id order.
Result<std::vector<std::string>> list_all_media_cids(SqliteStore& store);

/// Those of `cids` that a private chat's messages carry: as their media, thumbnail, or HLS
/// initialisation piece or segment. Order of `cids` kept.
Result<std::vector<std::string>> private_chat_media_cids(SqliteStore& store, const std::vector<std::string>& cids);

}  // namespace corvetail::core
