#pragma once
// A private chat of the running account that is ready to send into: its row with the
// account's own pseudonym in it, and its key.
#include <gtest/gtest.h>

#include <string>

#include "app/state/open_account.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::testing {

/// `chat_id` is 32 hexadecimal digits, as every chat id is.
inline void add_ready_private_chat(const AppState& state, const std::string& chat_id) {
  auto open = open_account(state);
  ASSERT_TRUE(open) << open.error();
  auto pseudonym = core::derive_chat_pseudonym_key(core::pchat_identity_secret(open->identity->keypair), chat_id);
  ASSERT_TRUE(pseudonym);
  core::DirectChatRow chat;
  chat.chat_id = chat_id;
  chat.peer = Bytes(38, 1);
  chat.my_pseudo = pseudonym->peer_id.to_bytes();
  chat.state = 2;
  ASSERT_TRUE(core::insert_direct_chat(*open->store, chat));
  // A private chat never mints a key: the chat's own is held.
  ASSERT_TRUE(core::upsert_group_key(*open->store, chat_id, std::string(64, 'c'), 1));
}

}  // namespace corvetail::app::testing
