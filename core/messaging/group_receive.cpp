/*
 * Takes a chat message from published bytes to a stored row. The publication is opened as an
 * envelope, its payload decoded and matched to the topic's group, then admitted and inserted; each
 * stage starts only if the one before succeeded. Callers may enter at the envelope, at the encoded
 * message or at the decoded row, and the later entries skip the earlier checks. Failures carry the
 * stage that stopped the message, with a rejection or a detail where there is one.
 */
#include "core/messaging/group_receive.hpp"

#include <utility>

#include "core/identity/topics.hpp"
#include "core/messaging/private_row_admission.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/messages_read.hpp"

namespace corvetail::core {

namespace {

// For failures without an admission rejection; Refused is built where the rejection is at hand.
tl::unexpected<ReceiveError> failed(ReceiveFailure failure, std::string detail = {}) {
  return tl::unexpected(ReceiveError{failure, std::nullopt, std::move(detail)});
}

std::string_view failure_name(ReceiveFailure failure) {
  switch (failure) {
    case ReceiveFailure::NotAnEnvelope: return "NotAnEnvelope";
    case ReceiveFailure::NotAChatMessage: return "NotAChatMessage";
    case ReceiveFailure::UndecodableMessage: return "UndecodableMessage";
    case ReceiveFailure::OtherGroup: return "OtherGroup";
    case ReceiveFailure::Refused: return "Refused";
    case ReceiveFailure::IdOfAnotherSender: return "IdOfAnotherSender";
    case ReceiveFailure::AlbumFromFuture: return "AlbumFromFuture";
    case ReceiveFailure::StoredRowUnreadable: return "StoredRowUnreadable";
    case ReceiveFailure::GroupDeleted: return "GroupDeleted";
  }
  return "Unknown";
}

// What the store made of the admitted message; a row merged into an earlier copy is read back,
// because the stored copy, not the received one, is what the node holds.
tl::expected<ReceivedMessage, ReceiveError> store_admitted(SqliteStore& store, ChatMessage message,
                                                           InsertOrigin origin) {
  auto outcome = insert_message_atomic(store, message, origin);
  // A failed insert is still returned as a ReceivedMessage, with the store's error in place of the
  // outcome. Callers must look at that inner result before they take the message as stored.
  if (!outcome) return ReceivedMessage{std::move(message), tl::unexpected(outcome.error())};
  switch (*outcome) {
    case InsertOutcome::ForeignId: return failed(ReceiveFailure::IdOfAnotherSender);
    case InsertOutcome::AlbumFromFuture: return failed(ReceiveFailure::AlbumFromFuture);
    case InsertOutcome::GroupDeleted: return failed(ReceiveFailure::GroupDeleted);
    case InsertOutcome::Merged: {
      auto stored = get_message(store, message.group_id, message.id);
      if (!stored) return failed(ReceiveFailure::StoredRowUnreadable, stored.error().message);
      // The insert and this read are separate calls, so the row may be absent by now even though
      // the merge succeeded.
      if (!*stored) return failed(ReceiveFailure::StoredRowUnreadable, "the merged row is gone");
      return ReceivedMessage{std::move(**stored), *outcome};
    }
    case InsertOutcome::Inserted:
    case InsertOutcome::Overwritten:
    case InsertOutcome::AlbumReplaced: break;
  }
  return ReceivedMessage{std::move(message), *outcome};
}

}  // namespace

std::string describe(const ReceiveError& error) {
  std::string text(failure_name(error.failure));
  // The rejection is printed as its enum number: a Refused with rejection value 3 and no detail
  // reads "Refused(3)", and with the detail "x" it reads "Refused(3): x".
  if (error.rejection) text += "(" + std::to_string(static_cast<int>(*error.rejection)) + ")";
  if (!error.detail.empty()) text += ": " + error.detail;
  return text;
}

tl::expected<ReceivedMessage, ReceiveError> receive_chat_message(SqliteStore& store, ByteView own_peer_id,
                                                                 std::optional<std::string_view> topic_group_id,
                                                                 ByteView encoded_message, InsertOrigin origin) {
  // The group id is inside the encoded message, so decoding has to come before the topic can be
  // compared.
  auto row = decode_chat_message(encoded_message);
  if (!row) return failed(ReceiveFailure::UndecodableMessage, row.error().text());
  // A message is taken only on its own group's topic: a peer that may publish on one group's
  // topic must not write into another group.
  if (!topic_group_id || *topic_group_id != row->group_id) return failed(ReceiveFailure::OtherGroup);
  return admit_and_store_chat_message(store, own_peer_id, std::move(*row), origin);
}

// Makes no topic check, since a decoded row comes without a topic; a caller entering here must
// itself have settled that the row belongs to its group.
tl::expected<ReceivedMessage, ReceiveError> admit_and_store_chat_message(SqliteStore& store, ByteView own_peer_id,
                                                                         ChatMessage row, InsertOrigin origin) {
  auto admitted = admit_message_row(store, own_peer_id, std::move(row), origin);
  if (!admitted) return tl::unexpected(ReceiveError{ReceiveFailure::Refused, admitted.error(), {}});
  return store_admitted(store, std::move(*admitted), origin);
}

tl::expected<ReceivedMessage, ReceiveError> receive_group_publication(SqliteStore& store, ByteView own_peer_id,
                                                                      std::string_view topic, ByteView data,
                                                                      InsertOrigin origin) {
  auto envelope = decode_gossip_envelope(data);
  if (!envelope) return failed(ReceiveFailure::NotAnEnvelope, envelope.error().text());
  // The type is tested before the payload is decoded, so that another kind of record is not read
  // as a chat message.
  if (envelope->envelope_type != envelope_type::chat_message) {
    return failed(ReceiveFailure::NotAChatMessage, "envelope type " + std::to_string(envelope->envelope_type));
  }
  const std::optional<std::string> group_id = group_id_from_topic(topic);
  // Stays empty when the topic yields no group id, and the message is then refused as OtherGroup.
  // When set, it is a view into group_id, which must outlive the call below.
  std::optional<std::string_view> topic_group_id;
  if (group_id) topic_group_id = *group_id;
  return receive_chat_message(store, own_peer_id, topic_group_id, envelope->payload, origin);
}

}  // namespace corvetail::core
