/*
 * Turns a draft into an unsealed row, then into a stored, sealed row and the encoded gossip bytes
 * that carry it. The envelope is built from the sealed row that the store step returns, never from
 * the message passed in.
 */
#include "core/messaging/group_send.hpp"

#include <utility>

#include "core/records/gossip_envelope.hpp"
#include "core/util/uuid.hpp"

namespace corvetail::core {

ChatMessage compose_text_message(const TextDraft& draft, ByteView own_peer_id, std::string sender_name,
                                 std::int64_t timestamp) {
  ChatMessage message;
  message.id = uuid_v7();
  message.group_id = draft.group_id;
  // The view's bytes are copied, so the row does not depend on the caller's buffer.
  message.sender_peer_id = Bytes(own_peer_id.begin(), own_peer_id.end());
  message.sender_name = std::move(sender_name);
  message.timestamp = timestamp;
  message.text = draft.text;
  message.reply_to_id = draft.reply_to_id;
  return message;
}

tl::expected<OutgoingMessage, SealError> seal_for_group(SqliteStore& store, const p2p::Keypair& identity,
                                                        const ChatMessage& message, const OutgoingSealHooks& hooks) {
  auto sealed = save_own_message_guarded(store, identity, message, std::nullopt, hooks);
  if (!sealed) return tl::unexpected(std::move(sealed.error()));
  // Encoded before the next line moves the row into the result; the other order would encode a
  // moved-from row.
  Bytes envelope = chat_message_envelope(*sealed);
  return OutgoingMessage{std::move(*sealed), std::move(envelope)};
}

Bytes chat_message_envelope(const ChatMessage& sealed) {
  return encode_gossip_envelope(GossipEnvelope{
      .envelope_type = envelope_type::chat_message,
      .payload = encode_chat_message(sealed),
      .sender_peer_id = sealed.sender_peer_id,
      .timestamp = sealed.timestamp,
  });
}

}  // namespace corvetail::core
