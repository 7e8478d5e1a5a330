/*
 * Picks the peer id and key pair that sign for a conversation. An id that is not a direct chat
 * gets the node's identity, while a direct chat gets a key derived from that identity and the chat
 * id. Failures return a sentence and do not fall back on the identity, which would reveal it
 * inside the chat.
 */
#include "core/messaging/chat_signer.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/crypto/pchat_subkeys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {

tl::expected<ChatSigner, std::string> check_private_chat_id(SqliteStore& store, const p2p::Keypair& identity,
                                                            std::string_view id) {
  auto private_chat = is_direct_chat(store, id);
  if (!private_chat) {
    spdlog::warn("[PCHAT] no se pudo comprobar si {} es un chat directo: {}", first_chars(id),
                 private_chat.error().message);
    return tl::unexpected(std::string(kChatSignerCannotCheck));
  }
  if (!*private_chat) {
    const auto own = p2p::PeerId::from_public_key(identity.public_key());
    return ChatSigner{own.to_bytes(), identity, own.to_base58()};
  }
  auto chat = get_direct_chat(store, id);
  if (!chat) return tl::unexpected(chat.error().message);
  if (!*chat) return tl::unexpected(std::string(kChatSignerNotHere));
  auto pseudonym = derive_chat_pseudonym_key(pchat_identity_secret(identity), id);
  if (!pseudonym) return tl::unexpected(std::string(kChatSignerBadId));
  Bytes pseudonym_bytes = pseudonym->peer_id.to_bytes();
  // The derived key depends on the identity, so a chat stored under another identity gives
  // different bytes here and is refused before anything is signed.
  if (!std::ranges::equal(pseudonym_bytes, (*chat)->my_pseudo)) {
    return tl::unexpected(std::string(kChatSignerOtherIdentity));
  }
  return ChatSigner{std::move(pseudonym_bytes), pseudonym->keypair, pseudonym->peer_id.to_base58()};
}

}  // namespace corvetail::core
