#pragma once
// Whether a deletion signal for a message of a private chat may be acted on. Both people sign
// there with their chat pseudonyms, and the stored rows name the peer by its pseudonym and this
// account by its identity (private_row_admission.hpp): so the signal must be signed by one of
// the chat's two pseudonyms, and the message must be that same person's.
#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// True only when the signal's signer is `from` (the envelope's sender), the chat is stored and
/// not blocked, the message is stored with a sender, that sender is the signer's party (the
/// peer's pseudonym for the peer; `own_peer_id` or the own pseudonym for this account's other
/// devices) and the signature verifies. Every store failure answers false. Synchronous.
bool check_chat_media_deletion(SqliteStore& store, const DeleteMediaSignal& signal, ByteView from,
                               ByteView own_peer_id);

}  // namespace corvetail::core
