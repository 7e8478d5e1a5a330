// The link commands as the interface calls them: answers, sentences, what they store and the
// events they emit.
#include "app/commands/pchat/link_commands.hpp"

#include "core/store/account_foreign.hpp"
#include "core/store/settings.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/app/commands/pchat/link_command_fixture.hpp"

namespace corvetail::app {
namespace {

class LinkCommandsTest : public testing::PchatCommandTest {
 protected:
  void add_chat(const std::string& chat_id) {
    core::DirectChatRow chat;
    chat.chat_id = chat_id;
    chat.peer = p2p::PeerId::random().to_bytes();
    chat.name = "Ana";
    chat.state = 2;
    ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  }
};

TEST_F(LinkCommandsTest, TheQrCodeOfATextOrItsSentence) {
  const auto qr = answer_json(pchat_qr_svg, {{"text", "abc"}});
  EXPECT_EQ(qr["size"], 21);
  EXPECT_TRUE(qr["path"].get<std::string>().starts_with("M0 0h1v1h-1z"));
  EXPECT_EQ(call(pchat_qr_svg, {{"text", " "}}).error(), "No hay nada que convertir en un código QR.");
}

TEST_F(LinkCommandsTest, VerifyingAChatStoresTheMarkAndTellsTheChatList) {
  const std::string chat_id(32, 'b');
  add_chat(chat_id);
  EXPECT_EQ(answer_json(pchat_safety_number, {{"chatId", chat_id}})["verified"], false);
  EXPECT_EQ(*call(pchat_set_verified, {{"chatId", chat_id}, {"verified", true}}), "null");
  EXPECT_EQ(events->taken(), (std::vector<std::string>{R"(pchat-changed "chats")"}));
  const auto number = answer_json(pchat_safety_number, {{"chatId", chat_id}});
  EXPECT_EQ(number["verified"], true);
  EXPECT_EQ(number["groups"].size(), 5u);
  EXPECT_EQ(*call(pchat_set_verified, {{"chatId", chat_id}, {"verified", false}}), "null");
  EXPECT_FALSE(core::get_direct_chat(*store, chat_id).value()->verified);

  EXPECT_EQ(call(pchat_set_verified, {{"chatId", "gone"}, {"verified", true}}).error(), "No encuentro ese chat.");
  EXPECT_EQ(call(pchat_safety_number, {{"chatId", "gone"}}).error(), "No encuentro ese chat.");
  EXPECT_EQ(events->taken(), (std::vector<std::string>{R"(pchat-changed "chats")"})) << "a failure emits nothing";
}

TEST_F(LinkCommandsTest, TheSwitchFollowsTheAccountAndTellsTheSettingsScreen) {
  // The setting came with the store from another account on this machine.
  ASSERT_TRUE(core::set_config(*store, "acct:account", "otra"));
  ASSERT_TRUE(core::set_config(*store, "pchat:allow_from_groups", "1"));
  ASSERT_TRUE(core::acct_reset(*store));
  ASSERT_TRUE(core::get_foreign_account(*store, "set/allow_from_groups").value());
  EXPECT_EQ(answer_json(pchat_get_settings), nlohmann::json::parse(R"({"allow_from_groups":true,"inbox_epoch":0,"nodes_with_inbox":0})"));
  EXPECT_EQ(*call(pchat_set_allow_from_groups, {{"allow", false}}), "null");
  EXPECT_EQ(events->taken(), (std::vector<std::string>{R"(pchat-changed "settings")"}));
  EXPECT_EQ(answer_json(pchat_get_settings)["allow_from_groups"], false);
  EXPECT_EQ(setting("pchat:allow_from_groups"), "0");
  EXPECT_FALSE(core::get_foreign_account(*store, "set/allow_from_groups").value()) << "the user's gesture claims it";
  EXPECT_FALSE(call(pchat_set_allow_from_groups, {{"allow", "no"}})) << "a mistyped argument is refused";
}

}  // namespace
}  // namespace corvetail::app
