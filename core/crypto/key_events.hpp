#pragma once
// Key events: one version of a group key, signed by the identity that made it and wrapped for
// that identity only, so that it reaches the account's other devices. Other members keep and
// pass on such events but never take a key from them.
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/group_key_wrap.hpp"
#include "core/crypto/key_event_records.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::core {

/// Rows made by other identities are kept up to this many per group.
inline constexpr std::uint64_t kForeignKeyEventCap = 64;

enum class KeyEventOutcome {
  Dropped,    // a private chat, or the signature does not hold; nothing stored
  Foreign,    // another identity's valid event; wraps stored within the cap, no key taken
  Own,        // the local identity's event; wraps stored, no key newly stored
  KeyGained,  // as Own, and the group had no key until this event
};

/// Whether the id names a private chat; a failed look-up counts as no.
bool names_private_chat(SqliteStore& store, std::string_view group_id);

/// The bytes the creator signs: the event without wraps and signature, then each wrap's own
/// encoding in list order.
Bytes build_key_event_record(const KeyEventData& event);

bool verify_key_event(const KeyEventData& event);

/// Applies a received event. Synchronous store user.
KeyEventOutcome apply_key_event(SqliteStore& store, const KeyEventData& event, ByteView local_peer_id,
                                const X25519Key& own_secret, const X25519Key& own_public);

/// Whether a received event is the account's own and addressed only to the own key, so that
/// this device publishes it again for the account's other devices.
bool republishes_own_event(const KeyEventData& event, KeyEventOutcome outcome, const X25519Key& own_public);

/// Makes, signs and stores the local identity's event for the key; nothing for a private chat,
/// an event already stored (or a failed look-up), or a failed signature.
std::optional<KeyEventData> sign_and_store_key_event(SqliteStore& store, std::string_view group_id,
                                                     const GroupKeyBytes& group_key, std::uint32_t key_version,
                                                     const p2p::Keypair& identity);

/// The encoded gossip envelope of type 20 that carries the event.
Bytes key_event_envelope(const KeyEventData& event, ByteView local_peer_id);

/// "keyevent-" + group id + "-" + the first 8 signature bytes in lower-case hex.
std::string key_event_message_id(const KeyEventData& event);

/// The guard of album and media publishing: fails with the text shown to the user.
Result<void> require_group_key(SqliteStore& store, std::string_view group_id);

/// The message's `media_cid` when it is not an album card and is a safe object name; else "".
std::string plain_media_cid(const ChatMessage* message);

}  // namespace corvetail::core
