/*
 * Prepares a store as Ana's node would hold it, with the key and the record of one private chat
 * with Beto, and makes rows for that chat. A plain row names the writer's real identity; sealing
 * it with the chat's key and the writer's pseudonym gives the row as it travels. Identities come
 * from fixed seeds and pseudonyms are derived from them and the chat id, so a test can work out
 * the expected sender of any row. Carla is the outsider: the helpers seal for her with the same
 * chat key, which lets tests show that having the key is not enough.
 */
#pragma once
// Ana's store with one private chat with Beto, and rows of that chat sealed as each of them (or
// someone else) would send them.
#include <string>

#include "core/crypto/group_key_text.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/messaging/private_send_gate.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {

inline constexpr std::string_view kPrivateChatId = "0123456789abcdef0123456789abcdef";
inline constexpr std::uint32_t kPrivateKeyVersion = 4;

// The same identity and chat id give the same pseudonym each time, so tests can compare against it
// without storing it. The result is dereferenced unchecked, so the chat id must be one the
// derivation accepts.
inline ChatPseudonym pseudonym_keys(const p2p::Keypair& identity, std::string_view chat_id = kPrivateChatId) {
  return *derive_chat_pseudonym_key(pchat_identity_secret(identity), chat_id);
}

inline Bytes pseudonym_of(const p2p::Keypair& identity, std::string_view chat_id = kPrivateChatId) {
  return pseudonym_keys(identity, chat_id).peer_id.to_bytes();
}

class PrivateChatTest : public StoreTest {
 protected:
  p2p::Keypair ana = keypair_from_seed(31);
  p2p::Keypair beto = keypair_from_seed(32);
  p2p::Keypair carla = keypair_from_seed(33);
  GroupKeyBytes chat_key{};

  void SetUp() override {
    // The base opens the store, so it has to run before the key and the chat are written.
    StoreTest::SetUp();
    // The bytes count up from 0x40, so no two are equal and a shifted or cut key would not match.
    for (std::size_t i = 0; i < chat_key.size(); ++i) chat_key[i] = static_cast<std::uint8_t>(0x40 + i);
    ok(upsert_group_key(store(), kPrivateChatId, group_key_text(chat_key), kPrivateKeyVersion));
    ok(insert_direct_chat(store(), anas_chat()));
  }

  /// Ana's record of the chat: Beto's pseudonym not yet known.
  DirectChatRow anas_chat(std::int64_t state = 2) const {
    DirectChatRow chat;
    chat.chat_id = std::string(kPrivateChatId);
    chat.peer = peer_id_of(beto);
    chat.my_pseudo = pseudonym_of(ana);
    chat.name = "Beto";
    // As the admission tests use it, 2 is an active chat, 1 one that Beto's first row still has to
    // activate, and 3 a blocked one.
    chat.state = state;
    chat.key_version = kPrivateKeyVersion;
    return chat;
  }

  // The chat as the writer needs it for sealing: only my_pseudo changes, and peer stays Beto even
  // when Beto writes. The version is given apart from the record, so a row can be sealed under
  // version 3 while the record says 4.
  ChatWithKey chat_of(const p2p::Keypair& writer, std::uint32_t version = kPrivateKeyVersion) const {
    DirectChatRow chat = anas_chat();
    chat.my_pseudo = pseudonym_of(writer);
    return ChatWithKey(chat, chat_key, version);
  }

  // The sender is still the real identity here, and the name is "Beto" unless given, whoever
  // writes.
  static ChatMessage plain_row(const p2p::Keypair& writer, std::string id = "m-1", std::string text = "hola",
                               std::string name = "Beto") {
    ChatMessage row;
    row.id = std::move(id);
    row.group_id = std::string(kPrivateChatId);
    row.sender_peer_id = peer_id_of(writer);
    row.sender_name = std::move(name);
    row.timestamp = 1'790'000'000;
    row.text = std::move(text);
    return row;
  }

  /// The row as `writer` sends it into the chat, sealed under their pseudonym.
  ChatMessage sealed_by(const p2p::Keypair& writer, std::string id = "m-1", std::string text = "hola",
                        std::uint32_t version = kPrivateKeyVersion) const {
    auto sealed = seal_private_chat_row(plain_row(writer, std::move(id), std::move(text)), chat_of(writer, version),
                                        writer);
    EXPECT_TRUE(sealed);
    // If sealing fails, the expectation above marks the test and an empty row is returned, so the
    // caller does not dereference an error.
    return sealed ? *sealed : ChatMessage{};
  }
};

}  // namespace corvetail::core::testing
