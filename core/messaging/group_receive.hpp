#pragma once
// The receiving half of a group message: a publication that arrived on a group's topic is
// decoded, checked against that topic, admitted (opened and its seals checked, see
// group_admission.hpp) and stored. What the node does next (the new-message event, media
// follow-up, log lines) is the caller's; failures come back typed, never logged here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/crypto/open_received.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

enum class ReceiveFailure : std::uint8_t {
  NotAnEnvelope,       // the publication does not decode as a gossip envelope
  NotAChatMessage,     // an envelope of another kind: its own handler takes it
  UndecodableMessage,  // the payload does not decode as a chat message
  OtherGroup,          // the message names another group than the topic it came by
  Refused,             // the admission refused the row; `rejection` says why
  IdOfAnotherSender,   // the store holds this id for another sender's message
  AlbumFromFuture,     // an album dated too far ahead of the clock; nothing written
  StoredRowUnreadable, // the id was already stored, and that row cannot be read back
  GroupDeleted,        // the group's deletion is kept here; nothing written
};

struct ReceiveError {
  ReceiveFailure failure = ReceiveFailure::NotAnEnvelope;
  std::optional<RowRejection> rejection;  // for Refused
  std::string detail;                     // the decoder's or the store's text, when there is one

  bool operator==(const ReceiveError&) const = default;
};

/// "NotAnEnvelope", "Refused(15)", "UndecodableMessage: <detail>", ... for log lines.
std::string describe(const ReceiveError& error);

struct ReceivedMessage {
  /// The message as admitted; the stored row when the id was stored before (outcome Merged).
  ChatMessage message;
  /// The store's answer. A store failure does not stop the message: it is still shown.
  Result<InsertOutcome> stored;
};

/// Takes one encoded chat message that arrived on a group topic whose group id is
/// `topic_group_id` (nothing for a topic that names no group, which no message matches).
/// `origin` is OwnAccount when the publisher is this node or a device of its account;
/// `own_peer_id` is this node's identity in byte form (a private chat's own rows are told by it).
tl::expected<ReceivedMessage, ReceiveError> receive_chat_message(SqliteStore& store, ByteView own_peer_id,
                                                                 std::optional<std::string_view> topic_group_id,
                                                                 ByteView encoded_message, InsertOrigin origin);

/// A decoded chat message already found on its own group's topic, admitted (private_row_admission.hpp)
/// and stored as `receive_chat_message` does.
tl::expected<ReceivedMessage, ReceiveError> admit_and_store_chat_message(SqliteStore& store, ByteView own_peer_id,
                                                                         ChatMessage row, InsertOrigin origin);

/// The whole publication as gossip delivers it on `topic`: a gossip envelope that must carry a
/// chat message, taken as `receive_chat_message` takes it.
tl::expected<ReceivedMessage, ReceiveError> receive_group_publication(SqliteStore& store, ByteView own_peer_id,
                                                                      std::string_view topic, ByteView data,
                                                                      InsertOrigin origin);

}  // namespace corvetail::core
