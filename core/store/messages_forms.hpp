#pragma once
// The forms a group message takes in the store: sealed and unopened, or in its envelope form.
#include "core/records/chat_message.hpp"

namespace corvetail::core {

/// `enc_body` is filled while the nine plaintext fields are all empty: the row waits for its key.
bool is_sealed_unopened(const ChatMessage& message);

/// True when at least one of the nine plaintext fields is filled.
bool has_plaintext(const ChatMessage& message);

/// The form in which a stored row travels: a non-empty `wire_sender` moves into `sender_peer_id`,
/// and a non-empty `enc_body` empties the nine plaintext fields.
ChatMessage to_envelope_form(ChatMessage message);

}  // namespace corvetail::core
