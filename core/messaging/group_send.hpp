#pragma once
// The sending half of a group message: the own message is built, stored and sealed for its
// group and wrapped in the gossip envelope that travels (publishing it is group_publish.hpp).
// Storing and sealing succeed or fail together (seal_outgoing.hpp); what reaches the network
// is only ever the sealed form.
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/messaging/seal_outgoing.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// What the user wrote and where.
struct TextDraft {
  std::string group_id;
  std::string text;         // sent as written: no trimming, no length limit
  std::string reply_to_id;  // "" for a plain message
};

/// A new own text message: a fresh time-ordered id (after every id this process made before),
/// the own peer id as sender, every media, key and seal field empty.
ChatMessage compose_text_message(const TextDraft& draft, ByteView own_peer_id, std::string sender_name,
                                 std::int64_t timestamp = store_now_seconds());

/// The own message as it leaves: the sealed row, and the encoded gossip envelope that carries it.
struct OutgoingMessage {
  ChatMessage sealed;
  Bytes envelope;
};

/// Stores the own message and seals it for its group, then wraps it for publication. On failure
/// the store is as it was before and nothing may be published. Synchronous store user.
tl::expected<OutgoingMessage, SealError> seal_for_group(SqliteStore& store, const p2p::Keypair& identity,
                                                        const ChatMessage& message, const OutgoingSealHooks& hooks);

/// The gossip envelope of a sealed chat message: type chat message, the sender and time of the row.
Bytes chat_message_envelope(const ChatMessage& sealed);

}  // namespace corvetail::core
