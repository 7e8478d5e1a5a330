#pragma once
// Which media content ids the account holds, and which of them belong to private chats (those
// are never announced to the network). Every announcer asks `may_announce_media` or
// `may_announce_group_media` first, and both err on the side of silence: when the store cannot
// tell, the media counts as a private chat's. Synchronous; callers on the runtime use the
// blocking pool.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The content ids of shared files and of message media, each once, in content id order.
Result<std::vector<std::string>> list_all_media_cids(SqliteStore& store);

/// Those of `cids` that must not be announced: a private chat's message carries them as its
/// media, thumbnail, HLS initialisation piece or segment, or they are a vault file (or its
/// thumbnail) saved from a private chat. Every failed read adds the ids it was about; an
/// unreadable list of chats gives back every id, with one warning.
std::set<std::string> private_chat_media_cids(SqliteStore& store, const std::vector<std::string>& cids);

/// Those of `cids` outside `private_chat_media_cids`, in their order.
std::vector<std::string> announceable_media_cids(SqliteStore& store, std::vector<std::string> cids);

/// Whether the one content id may be announced.
bool may_announce_media(SqliteStore& store, const std::string& cid);

/// Whether what was just published into `group_id` may be announced: only when the group is
/// known not to be a private chat.
bool may_announce_group_media(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
