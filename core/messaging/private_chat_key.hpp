#pragma once
// A private chat as its message rows need it: the `direct_chats` row with the chat key of its
// group, and the test that tells a peer's pseudonym from the two real identities.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/crypto/body_encryption.hpp"
#include "core/store/pchat_rows.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// The chat and its key; the key is wiped when the record goes.
struct ChatWithKey {
  DirectChatRow chat;
  GroupKeyBytes key{};
  std::uint32_t key_version = 0;  // the version of the `group_keys` row

  ChatWithKey(DirectChatRow chat_row, const GroupKeyBytes& chat_key, std::uint32_t version);
  ChatWithKey(const ChatWithKey&) = default;
  ChatWithKey& operator=(const ChatWithKey&) = default;
  ~ChatWithKey();
};

/// Nothing when the chat or its key row is missing, the key text is not 32 bytes of hex, or the
/// store fails: each means that no row of this chat can be opened or sealed here.
std::optional<ChatWithKey> load_chat_with_key(SqliteStore& store, std::string_view chat_id);

/// True when `sender` is a 38-byte peer id that is neither the own peer id nor the chat's `peer`:
/// only a pseudonym may sign in a private chat.
bool is_pseudonym_sender(ByteView sender, ByteView own_peer_id, ByteView chat_peer);

}  // namespace corvetail::core
