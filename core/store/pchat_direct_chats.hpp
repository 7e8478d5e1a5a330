#pragma once
// The private chats of the account: one `direct_chats` row per chat, whose id is also the chat's
// group id in `groups`, `messages` and `group_keys`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/store/pchat_rows.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Whether `id` names a private chat rather than a group.
Result<bool> is_direct_chat(SqliteStore& store, std::string_view id);
Result<std::unordered_set<std::string>> list_direct_chat_ids(SqliteStore& store);
Result<std::optional<DirectChatRow>> get_direct_chat(SqliteStore& store, std::string_view chat_id);
/// Oldest first, ties by chat id.
Result<std::vector<DirectChatRow>> list_direct_chats(SqliteStore& store);
/// Whether `id` is taken here: a private chat, a group, a group key or a group's message has it.
Result<bool> chat_id_in_use(SqliteStore& store, std::string_view id);
/// The newest chat with that person that is not blocked.
Result<std::optional<DirectChatRow>> get_direct_chat_by_peer(SqliteStore& store, ByteView peer);

/// Inserts the chat, or updates the stored one keeping its first `created_at` and a pseudonym
/// of the other person already known.
Result<void> insert_direct_chat(SqliteStore& store, const DirectChatRow& chat);
/// Renames the chat and its `groups` row together.
Result<void> rename_direct_chat(SqliteStore& store, std::string_view chat_id, std::string_view name);

Result<void> set_direct_chat_state(SqliteStore& store, std::string_view chat_id, std::int64_t state);
Result<void> set_direct_chat_verified(SqliteStore& store, std::string_view chat_id, bool verified);
/// Fills in the other person's pseudonym once; true when it was stored now.
Result<bool> set_direct_chat_peer_pseudo(SqliteStore& store, std::string_view chat_id, ByteView pseudo);

}  // namespace corvetail::core
