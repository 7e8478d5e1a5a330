/*
 * Checks how a chat row and a group summary are merged into one chat summary, and the exact JSON
 * text that results. The figures about messages come from the group side; identity, name, state
 * and origin come from the chat row, whichever values the group holds.
 */
#include "app/commands/pchat/chat_summary.hpp"

#include <gtest/gtest.h>

#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {
namespace {

TEST(ChatSummaryJson, GroupKeysThenChatKeysInOrderEvenWhenEmpty) {
  core::DirectChatRow chat;
  chat.chat_id = "c1";
  chat.peer = Bytes{0x01};  // no peer id: an empty text, still listed
  chat.state = 0;
  chat.via = 0;
  // Name, description, tags and member count are filled in so that the text below can show them
  // being replaced: the first three come out empty and 9 members become 2.
  GroupSummary group;
  group.name = "nombre del grupo";
  group.description = "descripción";
  group.tags = {"x"};
  group.member_count = 9;
  // Compared as text, since comparing parsed objects would not notice a change in key order.
  EXPECT_EQ(to_json(chat_summary(chat, group)),
            R"({"id":"c1","name":"","description":"","message_count":0,"total_size":0,"is_current":false,)"
            R"("is_creator":false,"member_count":2,"photo_count":0,"video_count":0,"media_unseen":0,)"
            R"("creator_name":"","created_at":0,"tags":[],"last_msg_at":0,"last_msg_sender":"","last_msg_text":"",)"
            R"("last_msg_media":"","last_msg_own":false,"unread_count":0,"peer_id":"","state":"active",)"
            R"("verified":false,"via":"","via_group_name":""})");
}

TEST(ChatSummaryOfChat, KeepsTheGroupFiguresAndTakesTheChatsOwnFields) {
  const p2p::PeerId peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  // Initialised by position, so a field added or moved in DirectChatRow changes the meaning of
  // these values. State 1 reads "waiting" and via 1 reads "group" below.
  core::DirectChatRow chat{"c2", peer.to_bytes(), {}, {}, "Beto", 1, 1, "g1", "Senderismo", true, 1, 100, true};
  GroupSummary group;
  group.message_count = 4;
  group.unread_count = 2;
  group.last_msg_text = "hola";
  group.is_current = true;
  group.creator_name = "";
  group.created_at = 100;
  const ChatSummary summary = chat_summary(chat, group);
  EXPECT_EQ(summary.group.id, "c2");
  EXPECT_EQ(summary.group.name, "Beto");
  EXPECT_TRUE(summary.group.is_creator);
  EXPECT_EQ(summary.group.message_count, 4u);
  EXPECT_EQ(summary.group.unread_count, 2u);
  EXPECT_EQ(summary.group.last_msg_text, "hola");
  EXPECT_TRUE(summary.group.is_current);
  EXPECT_EQ(summary.peer_id, peer.to_base58());
  EXPECT_EQ(summary.state, "waiting");
  EXPECT_TRUE(summary.verified);
  EXPECT_EQ(summary.via, "group");
  EXPECT_EQ(summary.via_group_name, "Senderismo");
}

}  // namespace
}  // namespace corvetail::app
