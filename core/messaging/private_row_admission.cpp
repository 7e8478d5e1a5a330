#include "core/messaging/private_row_admission.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/crypto/private_message_seal.hpp"
#include "core/identity/display_name.hpp"
#include "core/messaging/group_admission.hpp"
#include "core/messaging/private_chat_key.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {

namespace {

constexpr std::size_t kChatNameBytes = 64;
constexpr std::int64_t kChatWaiting = 1;
constexpr std::int64_t kChatActive = 2;

using PrivateAdmission = tl::expected<ChatMessage, RowRejection>;

bool same(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

tl::unexpected<RowRejection> reject_private_row(const ChatMessage& row, RowRejection reason) {
  if (reason != RowRejection::ChatBlocked && reason != RowRejection::OwnEcho) {
    spdlog::info("[PCHAT] mensaje descartado en el chat {}: {}", first_chars(row.group_id), rejection_text(reason));
  }
  return tl::unexpected(reason);
}

// Who signed: the own pseudonym, or the peer's, known or met for the first time.
std::optional<RowRejection> sender_verdict(const DirectChatRow& chat, ByteView sender, ByteView own_peer_id,
                                           bool mine) {
  const bool known = !chat.peer_pseudo.empty();
  if (!mine && known && !same(sender, chat.peer_pseudo)) return RowRejection::NeitherOfTheTwo;
  if (mine && own_peer_id.empty()) return RowRejection::NotAPseudonym;
  if (!mine && !known && !is_pseudonym_sender(sender, own_peer_id, chat.peer)) return RowRejection::NotAPseudonym;
  return std::nullopt;
}

tl::expected<EncryptedBody, RowRejection> open_private_row(const ChatMessage& row, const ChatWithKey& chat) {
  if (row.enc_body.empty()) return tl::unexpected(RowRejection::NoEnvelope);
  if (row.enc_body.size() < kPrivateSealMinSize || row.enc_body[0] != kPrivateSealFormat ||
      row.enc_body[1] != kPrivateSealVersion) {
    return tl::unexpected(RowRejection::Unreadable);
  }
  if (private_seal_key_version(row.enc_body) != chat.key_version) return tl::unexpected(RowRejection::OtherKeyVersion);
  auto body = open_private_message(chat.key, chat.key_version, row.group_id, row.id,
                                   private_message_header_digest(row), row.sender_peer_id, row.enc_body);
  if (!body) {
    return tl::unexpected(body.error() == OpenError::BadSignature ? RowRejection::NotSendersSignature
                                                                  : RowRejection::Unreadable);
  }
  auto fields = decode_encrypted_body(*body);
  if (!fields) return tl::unexpected(RowRejection::Unreadable);
  return std::move(*fields);
}

// One id, one author: the same id from the other side is a forgery, and an own row coming
// back is already here.
std::optional<RowRejection> id_verdict(SqliteStore& store, const ChatMessage& row, ByteView author, bool mine) {
  auto stored = get_message_sender(store, row.group_id, row.id);
  if (!stored) return RowRejection::StoreFailure;
  if (!*stored || (*stored)->empty()) return std::nullopt;
  if (!same(**stored, author)) return RowRejection::IdTaken;
  if (mine) return RowRejection::OwnEcho;
  return std::nullopt;
}

// The peer's pseudonym is written once; of two first rows (or a row and the acceptance) racing
// for it, the loser enters only when it carried the same pseudonym.
std::optional<RowRejection> learn_peer_pseudonym(SqliteStore& store, std::string_view chat_id, ByteView sender) {
  auto stored = set_direct_chat_peer_pseudo(store, chat_id, sender);
  if (!stored) return RowRejection::StoreFailure;
  if (*stored) return std::nullopt;
  auto chat = get_direct_chat(store, chat_id);
  if (!chat) return RowRejection::StoreFailure;
  if (!*chat || !same((*chat)->peer_pseudo, sender)) return RowRejection::NeitherOfTheTwo;
  return std::nullopt;
}

ChatMessage admitted_row(ChatMessage row, EncryptedBody&& fields, ByteView author) {
  row.text = std::move(fields.text);
  row.sender_name = std::move(fields.sender_name);
  row.thumb_data = std::move(fields.thumb_data);
  row.hls_manifest = std::move(fields.hls_manifest);
  row.media_filename = std::move(fields.media_filename);
  row.media_key = std::move(fields.media_key);
  row.hls_init_key = std::move(fields.hls_init_key);
  row.hls_segment_keys = std::move(fields.hls_segment_keys);
  row.thumb_key = std::move(fields.thumb_key);
  row.sender_peer_id.assign(author.begin(), author.end());
  row.seal.clear();
  return row;
}

// The peer's row shows the peer is there: a chat waiting for the answer is active now, and the
// name the peer writes under names the chat. Neither failure keeps the row out.
void note_peer_row(SqliteStore& store, const DirectChatRow& chat, const ChatMessage& admitted) {
  if (chat.state == kChatWaiting) {
    if (auto set = set_direct_chat_state(store, chat.chat_id, kChatActive); !set) {
      spdlog::debug("[PCHAT] no se pudo activar el chat {}: {}", chat.chat_id, set.error().message);
    }
  }
  const std::string clean = clean_display_name(admitted.sender_name);
  const std::string_view name = utf8_prefix(clean, kChatNameBytes);
  if (name.empty() || name == chat.name) return;
  if (auto renamed = rename_direct_chat(store, chat.chat_id, name); !renamed) {
    spdlog::debug("[PCHAT] no se pudo actualizar el nombre del chat {}: {}", chat.chat_id, renamed.error().message);
  }
}

PrivateAdmission admit_private_row(SqliteStore& store, ByteView own_peer_id, ChatMessage row) {
  auto chat = load_chat_with_key(store, row.group_id);
  if (!chat) return reject_private_row(row, RowRejection::NoChat);
  if (chat->chat.state == kDirectChatBlocked) return reject_private_row(row, RowRejection::ChatBlocked);
  if (row.sender_peer_id.empty()) return reject_private_row(row, RowRejection::NoSender);
  const bool mine = same(row.sender_peer_id, chat->chat.my_pseudo);
  if (auto refused = sender_verdict(chat->chat, row.sender_peer_id, own_peer_id, mine)) {
    return reject_private_row(row, *refused);
  }
  auto fields = open_private_row(row, *chat);
  if (!fields) return reject_private_row(row, fields.error());
  const Bytes author = mine ? Bytes(own_peer_id.begin(), own_peer_id.end()) : row.sender_peer_id;
  if (auto refused = id_verdict(store, row, author, mine)) return reject_private_row(row, *refused);
  if (!mine && chat->chat.peer_pseudo.empty()) {
    if (auto refused = learn_peer_pseudonym(store, row.group_id, row.sender_peer_id)) {
      return reject_private_row(row, *refused);
    }
  }
  const Bytes pseudonym = row.sender_peer_id;
  ChatMessage admitted = admitted_row(std::move(row), std::move(*fields), author);
  if (!mine) {
    note_peer_row(store, chat->chat, admitted);
    return admitted;
  }
  // An own row keeps the pseudonym it travelled under, as a row sent from this device does, so
  // that its history page serves it to the peer under that pseudonym and not the identity.
  admitted.wire_sender = pseudonym;
  return admitted;
}

}  // namespace

tl::expected<ChatMessage, RowRejection> admit_message_row(SqliteStore& store, ByteView own_peer_id, ChatMessage row,
                                                          InsertOrigin origin, std::optional<std::int64_t> now) {
  const Result<bool> private_chat = is_direct_chat(store, row.group_id);
  // A claimed pseudonymous writer counts only inside its own seal; a private chat's rows name
  // their pseudonym as the sender itself, so there it never counts.
  const bool drop_claim = origin == InsertOrigin::OtherPeer || row.enc_body.empty() || (private_chat && *private_chat);
  if (!row.wire_sender.empty() && drop_claim) row.wire_sender.clear();
  // A failed test takes the group path: it refuses what the group rules refuse, and a private
  // row that does not open there waits sealed rather than being lost.
  if (private_chat && *private_chat) return admit_private_row(store, own_peer_id, std::move(row));
  return admit_group_row(store, std::move(row), origin, now);
}

}  // namespace corvetail::core
