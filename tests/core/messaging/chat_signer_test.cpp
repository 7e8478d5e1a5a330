// Whose key signs what Ana's device says in a conversation.
#include "core/messaging/chat_signer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/messaging/private_chat_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::kPrivateChatId;
using testing::ok;
using testing::peer_id_of;
using testing::pseudonym_of;

class ChatSignerTest : public testing::PrivateChatTest {};

// This test stores no chat called "a-group", and the answer is still a signer: an id that is no
// private chat is treated as a group, not refused.
TEST_F(ChatSignerTest, AGroupSignsWithTheIdentityAPrivateChatWithItsPseudonym) {
  auto group = check_private_chat_id(store(), ana, "a-group");
  ASSERT_TRUE(group) << group.error();
  EXPECT_EQ(group->peer_id, peer_id_of(ana));
  EXPECT_EQ(p2p::PeerId::from_public_key(group->keypair.public_key()).to_bytes(), peer_id_of(ana));
  auto chat = check_private_chat_id(store(), ana, kPrivateChatId);
  ASSERT_TRUE(chat) << chat.error();
  EXPECT_EQ(chat->peer_id, pseudonym_of(ana));
  EXPECT_EQ(p2p::PeerId::from_public_key(chat->keypair.public_key()).to_bytes(), pseudonym_of(ana));
  // The id as bytes, the id derived from the key and the id as text must all name the same peer.
  EXPECT_EQ(p2p::PeerId::from_bytes(chat->peer_id)->to_base58(), chat->peer_id_text);
}

TEST_F(ChatSignerTest, RefusedConversations) {
  // Dropping the first digit leaves 31 of the 32.
  const std::string short_id(kPrivateChatId.substr(1));
  const std::string carlas_id = "fedcba9876543210fedcba9876543210";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string id;
    std::string_view sentence;
  };
  // The cases share one store, and the table is dropped last because the earlier ones insert rows
  // into it.
  const std::vector<Case> cases = {
      {"a chat of another identity on this device", [&] {
         // The id is well formed and only my_pseudo is Carla's, so the refusal can come only from
         // a pseudonym that Ana's keys do not yield for this chat.
         DirectChatRow chat = anas_chat();
         chat.chat_id = carlas_id;
         chat.my_pseudo = pseudonym_of(carla, carlas_id);
         ok(insert_direct_chat(store(), chat));
       },
       carlas_id, kChatSignerOtherIdentity},
      {"an id of 31 hexadecimal digits", [&] {
         DirectChatRow chat = anas_chat();
         chat.chat_id = short_id;
         ok(insert_direct_chat(store(), chat));
       },
       short_id, kChatSignerBadId},
      {"a store that cannot tell", [&] { exec("DROP TABLE direct_chats"); }, std::string(kPrivateChatId),
       kChatSignerCannotCheck},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto signer = check_private_chat_id(store(), ana, c.id);
    ASSERT_FALSE(signer) << c.name;
    // Comparing the sentence, not just the failure, keeps one refusal from passing for another.
    EXPECT_EQ(signer.error(), c.sentence) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::core
