#pragma once
// Admitting a received message row, private chat or group. A private chat's rows travel under
// the two people's pseudonyms with every content field sealed (private_message_seal.hpp): a row
// enters only when it opens under the chat key and is signed by the pseudonym it names, and
// that pseudonym is the own one or the one the peer first used. The peer's first row teaches
// the chat the peer's pseudonym and activates a chat still waiting for the peer's answer.
// Group rows take the group's own admission (group_admission.hpp).
#include <cstdint>
#include <optional>

#include <tl/expected.hpp>

#include "core/crypto/open_received.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// The row to store, or why it may not enter (codes 0 to 13 for a private chat, 5 to 15 for a
/// group). `own_peer_id` is this node's identity in byte form. Refusals of a private chat are
/// logged once at info level, except a blocked chat's and an own echo's, which stay silent.
/// Synchronous store user.
tl::expected<ChatMessage, RowRejection> admit_message_row(SqliteStore& store, ByteView own_peer_id, ChatMessage row,
                                                          InsertOrigin origin,
                                                          std::optional<std::int64_t> now = current_time_seconds());

}  // namespace corvetail::core
