#pragma once
// Key events: one version of a group key, signed by the identity that made it and wrapped for
// that identity only, so that it reaches the account's other devices. Other members keep and
// pass on such events but never take a key from them. Applying and storing them is the
// messaging layer's (core/messaging/group_key_events.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/group_key_wrap.hpp"
#include "core/crypto/key_event_records.hpp"
#include "core/records/chat_message.hpp"

namespace corvetail::core {

enum class KeyEventOutcome {
  Dropped,    // a private chat, or the signature does not hold; nothing stored
  Foreign,    // another identity's valid event; wraps stored within the cap, no key taken
  Own,        // the local identity's event; wraps stored, no key newly stored
  KeyGained,  // as Own, and the group had no key until this event
};

/// The bytes the creator signs: the event without wraps and signature, then each wrap's own
/// encoding in list order.
Bytes build_key_event_record(const KeyEventData& event);

bool verify_key_event(const KeyEventData& event);

/// Whether a received event is the account's own and addressed only to the own key, so that
/// this device publishes it again for the account's other devices.
bool republishes_own_event(const KeyEventData& event, KeyEventOutcome outcome, const X25519Key& own_public);

/// The encoded gossip envelope of type 20 that carries the event.
Bytes key_event_envelope(const KeyEventData& event, ByteView local_peer_id);

/// "keyevent-" + group id + "-" + the first 8 signature bytes in lower-case hex.
std::string key_event_message_id(const KeyEventData& event);

/// The message's `media_cid` when it is not an album card and is a safe object name; else "".
std::string plain_media_cid(const ChatMessage* message);

}  // namespace corvetail::core
