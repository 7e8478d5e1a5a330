#pragma once
// The other side of a private chat in tests: the person of seed 1 as their program holds a chat.
#include <gtest/gtest.h>

#include <string>

#include "core/crypto/pchat_subkeys.hpp"
#include "core/messaging/private_row_admission.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/requests/inbox_items_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::pchat::testing {

/// The person's program as it holds the chat of their request (`chat`, its key Bytes(32, 0x22))
/// while that waits for the user's answer: what it makes of an envelope the user's program sends.
class TheirSide {
 public:
  TheirSide(const std::string& chat, Bytes user_peer) {
    core::DirectChatRow row;
    row.chat_id = chat;
    row.peer = std::move(user_peer);
    row.my_pseudo = core::derive_chat_pseudonym_key(core::pchat_identity_secret(samples::keypair(1)), chat)
                        .value()
                        .peer_id.to_bytes();
    row.name = "Ana";
    row.state = core::kDirectChatWaiting;
    row.key_version = 1;
    row.created_by_me = true;
    EXPECT_TRUE(core::insert_direct_chat(*store_, row));
    EXPECT_TRUE(core::upsert_group_key(*store_, chat, hex_encode(Bytes(32, 0x22)), 1));
  }
  tl::expected<core::ChatMessage, core::RowRejection> receive(const Bytes& envelope) {
    const auto outer = core::decode_gossip_envelope(envelope).value();
    auto row = core::decode_chat_message(outer.payload).value();
    return core::admit_message_row(*store_, samples::peer_of(samples::keypair(1)), std::move(row),
                                   core::InsertOrigin::OtherPeer);
  }

 private:
  corvetail::testing::TempFolder folder_;
  core::SqliteStorePtr store_ = core::open_store(folder_.path() / "db").value();
};

}  // namespace corvetail::app::pchat::testing
