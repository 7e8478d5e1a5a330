#pragma once
// Admitting a received row of a group before it is stored. The outer seal must hold (unless the
// row is the node's own), the body is opened when the group key is held, and the author rule
// decides whether an opened row may enter. A row that cannot be opened enters as it travels,
// sealed; it opens later, when the key arrives (pending_open.hpp). Private chats carry
// pseudonymous rows and are admitted by rules of their own, not here.
#include <cstdint>
#include <optional>

#include <tl/expected.hpp>

#include "core/crypto/open_received.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The row to store (opened when the key is held), or why it may not enter. `origin` is where
/// the row came from, as the store is told. Every refusal is logged at debug level with its
/// reason; a store failure on the way refuses with `StoreFailure`. Synchronous store user.
tl::expected<ChatMessage, RowRejection> admit_group_row(SqliteStore& store, ChatMessage row, InsertOrigin origin,
                                                        std::optional<std::int64_t> now = current_time_seconds());

/// The signature checks `admit_group_row` would make of the row that need no store: its outer
/// seal and, with the group's `key` (the one stored for it), its author block once the body
/// opens. Run ahead on a thread that records verdicts (signature_verdicts.hpp), they let the
/// admission find its Ed25519 verdicts worked out; they decide nothing about the row.
void check_group_row_signatures(ChatMessage row, InsertOrigin origin, const std::optional<GroupKeyBytes>& key);

}  // namespace corvetail::core
