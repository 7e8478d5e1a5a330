#pragma once
// Opening the messages of a group that arrived before its key, once the key is known.
#include <cstddef>
#include <string_view>

#include "core/crypto/body_encryption.hpp"
#include "core/messaging/message_contenders.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Walks the group's sealed, unopened rows once: opens, keeps closed, or removes each one.
/// Returns the rows whose fields were written plus the contenders admitted on the way; nothing
/// is done for a private chat, or when the store cannot tell whether the id is one. Synchronous store user; run it on a blocking worker.
std::size_t open_pending_group_messages(SqliteStore& store, std::string_view group_id, const GroupKeyBytes& key,
                                        const MediaKeySaver& save_media_keys,
                                        std::optional<std::int64_t> now = current_time_seconds());

}  // namespace corvetail::core
