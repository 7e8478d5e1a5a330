#pragma once
// Removing everything the store holds for one group or private chat.
#include <span>
#include <string_view>

#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Deletes the group's messages, contenders, group and chat rows, chat request, directory entry,
/// moderation rows, statistics, sync state, members seen and history bookkeeping, all or nothing. Keeps its key
/// and key events, its archive entry, a saved invitation, its settings and the media.
Result<void> purge_group(SqliteStore& store, std::string_view id);

/// `purge_group`, with `carried` (rows of other groups: the group's own messages made again for
/// the chat that takes its place) stored as the node's own saves in the same transaction, so that
/// the messages are never in neither place, nor in both.
Result<void> purge_group_carrying(SqliteStore& store, std::string_view id, std::span<const ChatMessage> carried);

}  // namespace corvetail::core
