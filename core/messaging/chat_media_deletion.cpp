/*
 * Answers whether a signed request to delete media in a private chat may be acted on. Each test
 * can only refuse, and they run from a plain byte comparison through two store reads to the
 * signature check. A yes therefore means that the signer, the chat, the stored message and the
 * signature all agree.
 */
#include "core/messaging/chat_media_deletion.hpp"

#include <algorithm>

#include "core/records/moderation_signing.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::core {
namespace {

bool same_bytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

// The signer is one of the two people and the stored message is theirs. An empty pseudonym
// (the peer's before its first row) matches nobody.
bool signer_wrote(const DirectChatRow& chat, ByteView signer, ByteView stored_sender, ByteView own_peer_id) {
  if (!chat.peer_pseudo.empty() && same_bytes(signer, chat.peer_pseudo)) {
    return same_bytes(stored_sender, chat.peer_pseudo);
  }
  if (!chat.my_pseudo.empty() && same_bytes(signer, chat.my_pseudo)) {
    // Own rows may name this account by its identity or by its chat pseudonym, so either matches;
    // an empty own_peer_id is left out of the comparison.
    return (!own_peer_id.empty() && same_bytes(stored_sender, own_peer_id)) ||
           same_bytes(stored_sender, chat.my_pseudo);
  }
  return false;
}

}  // namespace

bool check_chat_media_deletion(SqliteStore& store, const DeleteMediaSignal& signal, ByteView from,
                               ByteView own_peer_id) {
  if (signal.sender_peer_id.empty() || !same_bytes(signal.sender_peer_id, from)) return false;
  auto chat = get_direct_chat(store, signal.group_id);
  // The order matters: a failed read, then an absent chat, must be ruled out before the row's
  // state can be read.
  if (!chat || !*chat || (*chat)->state == kDirectChatBlocked) return false;
  auto sender = get_message_sender(store, signal.group_id, signal.message_id);
  if (!sender || !*sender || (*sender)->empty()) return false;
  if (!signer_wrote(**chat, signal.sender_peer_id, **sender, own_peer_id)) return false;
  return verify_delete_media(signal);
}

}  // namespace corvetail::core
