#pragma once
// Removing everything the store holds for one group or private chat.
#include <functional>
#include <string_view>
#include <vector>

#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Deletes the group's messages, contenders, group and chat rows, chat request, directory entry,
/// moderation rows, statistics, sync state, members seen and history bookkeeping, all or nothing. Keeps its key
/// and key events, its archive entry, a saved invitation, its settings and the media.
Result<void> purge_group(SqliteStore& store, std::string_view id);

/// Makes, on the purge's connection inside its transaction and before anything goes, the rows of
/// other groups that take the place of the group's own (its messages made again for the chat
/// that takes its place); what it writes there besides is kept or undone with the purge.
using CarriedRows = std::function<Result<std::vector<ChatMessage>>(Connection& writer)>;

/// `purge_group`, with the rows `carry` makes stored as the node's own saves in the same
/// transaction: what `carry` read is what goes, so that no message is in neither place, nor in
/// both, whatever was written meanwhile.
Result<void> purge_group_carrying(SqliteStore& store, std::string_view id, const CarriedRows& carry);

}  // namespace corvetail::core
