/*
 * Joins a direct chat with its parsed group key, giving nothing if any step fails, and tests
 * whether a sender can be a pseudonym.
 */
#include "core/messaging/private_chat_key.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/crypto/group_key_text.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/peer_id_keys.hpp"

namespace corvetail::core {

ChatWithKey::ChatWithKey(DirectChatRow chat_row, const GroupKeyBytes& chat_key, std::uint32_t version)
    : chat(std::move(chat_row)), key(chat_key), key_version(version) {}

// The declared copy operations and destructor leave no implicit move, so each copy has its own key
// bytes and wipes them here.
ChatWithKey::~ChatWithKey() { sodium_memzero(key.data(), key.size()); }

std::optional<ChatWithKey> load_chat_with_key(SqliteStore& store, std::string_view chat_id) {
  auto chat = get_direct_chat(store, chat_id);
  if (!chat || !*chat) return std::nullopt;
  auto stored = get_group_key(store, chat_id);
  if (!stored || !*stored) return std::nullopt;
  auto key = parse_group_key((*stored)->key_hex);
  if (!key) return std::nullopt;
  ChatWithKey loaded(std::move(**chat), *key, (*stored)->key_version);
  // The record has its own copy by now; this wipes the local one.
  sodium_memzero(key->data(), key->size());
  return loaded;
}

bool is_pseudonym_sender(ByteView sender, ByteView own_peer_id, ByteView chat_peer) {
  if (sender.size() != p2p::kEd25519PeerIdBytes || !p2p::PeerId::from_bytes(sender)) return false;
  // An empty own_peer_id or chat_peer matches no sender, so it excludes nobody.
  return !std::ranges::equal(sender, own_peer_id) && !std::ranges::equal(sender, chat_peer);
}

}  // namespace corvetail::core
