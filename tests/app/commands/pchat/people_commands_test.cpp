// The block list, lifting a block and the people of a group as the interface calls them.
#include "app/commands/pchat/people_commands.hpp"

#include "core/identity/topics.hpp"
#include "core/store/account_foreign.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/commands/pchat/link_command_fixture.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;

class PeopleCommandsTest : public testing::PchatLinkCommandTest {
 protected:
  // An accepted chat is one that holds the other person's pseudonym. Together with created_by_me,
  // that decides the state an unblocked chat returns to.
  void add_chat(const std::string& chat_id, const Bytes& peer, std::int64_t state, bool created_by_me, bool accepted) {
    core::DirectChatRow chat;
    chat.chat_id = chat_id;
    chat.peer = peer;
    chat.name = "Beto";
    chat.state = state;
    chat.created_by_me = created_by_me;
    if (accepted) chat.peer_pseudo = p2p::PeerId::random().to_bytes();
    ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  }
  // For chats the test has added; there is no state to read for an unknown id.
  std::int64_t chat_state(const std::string& chat_id) { return core::get_direct_chat(*store, chat_id).value()->state; }
  // The message id is built from the time, 500 giving "m500", so two messages in one test need
  // different times.
  void wrote(const Bytes& sender, std::string name, std::int64_t ts) {
    core::ChatMessage message;
    message.group_id = "g";
    message.id = "m" + std::to_string(ts);
    message.sender_peer_id = sender;
    message.sender_name = std::move(name);
    message.timestamp = ts;
    message.text = "hola";
    ASSERT_TRUE(core::insert_message(*store, message));
  }
  /// A key of this account's state kept for another account on this machine.
  void held_by_another_account(const std::string& key) {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, "INSERT INTO acct_foreign (key, account) VALUES (?1, 'otra')", key));
  }
  // Needs well-formed peer bytes. For malformed ones such as {1, 2, 3} the tests write the
  // expected empty peer_id by hand.
  std::string base58(const Bytes& peer) { return p2p::PeerId::from_bytes(peer)->to_base58(); }
  // Empties the service's events as it reads them, so each check covers what happened since the
  // one before.
  std::vector<std::string> pchat_events() {
    std::vector<std::string> words;
    for (const auto& [name, payload] : pchat_env->events) words.push_back(std::string(name) + " " + payload);
    pchat_env->events.clear();
    return words;
  }
};

TEST_F(PeopleCommandsTest, TheBlockListIsNewestFirstWithTiesByPeerBytes) {
  EXPECT_EQ(answer_json(pchat_list_blocked), json::array());
  Bytes low = p2p::PeerId::random().to_bytes();
  Bytes high = low;
  // The two peers differ in their last byte alone, 0xff against 0x00, which leaves just that byte
  // to settle the tie.
  high.back() = 0xff;
  low.back() = 0x00;
  const Bytes older = p2p::PeerId::random().to_bytes();
  ASSERT_TRUE(core::block_peer(*store, older, "Olga", 100));
  // Blocked before Lola at the same time, so her place ahead of Hugo cannot come from the order of
  // insertion.
  ASSERT_TRUE(core::block_peer(*store, high, "Hugo", 300));
  ASSERT_TRUE(core::block_peer(*store, low, "Lola", 300));
  // A malformed peer is still listed, with an empty peer_id, so the entry does not vanish from the
  // user's sight.
  ASSERT_TRUE(core::block_peer(*store, Bytes{1, 2, 3}, "Rota", 50));
  EXPECT_EQ(answer_json(pchat_list_blocked), json::parse(R"([{"peer_id":")" + base58(low) + R"(","name":"Lola","blocked_at":300},)"
                                                          R"({"peer_id":")" + base58(high) + R"(","name":"Hugo","blocked_at":300},)"
                                                          R"({"peer_id":")" + base58(older) + R"(","name":"Olga","blocked_at":100},)"
                                                          R"({"peer_id":"","name":"Rota","blocked_at":50}])"));
}

TEST_F(PeopleCommandsTest, UnblockingBringsThePersonsBlockedChatsBackAndFollowsTheAccount) {
  const Bytes person = p2p::PeerId::random().to_bytes();
  const Bytes someone_else = p2p::PeerId::random().to_bytes();
  struct Case {
    const char* chat_id;
    const Bytes* peer;
    std::int64_t state;
    bool created_by_me;
    bool accepted;
    std::int64_t after;
  };
  // A blocked chat returns to waiting if the user began it and no pseudonym ever came; in the
  // other combinations it becomes active. So "they-asked-before-any-pseudonym" is active even
  // without one. A chat that was not blocked keeps its state, and so does a blocked chat with
  // someone else.
  const Case cases[] = {
      {"asked-never-answered", &person, core::kDirectChatBlocked, true, false, core::kDirectChatWaiting},
      {"asked-and-accepted", &person, core::kDirectChatBlocked, true, true, core::kDirectChatActive},
      {"they-asked", &person, core::kDirectChatBlocked, false, true, core::kDirectChatActive},
      {"they-asked-before-any-pseudonym", &person, core::kDirectChatBlocked, false, false, core::kDirectChatActive},
      {"still-waiting", &person, core::kDirectChatWaiting, true, false, core::kDirectChatWaiting},
      {"another-persons", &someone_else, core::kDirectChatBlocked, true, true, core::kDirectChatBlocked},
  };
  for (const Case& c : cases) add_chat(c.chat_id, *c.peer, c.state, c.created_by_me, c.accepted);
  ASSERT_TRUE(core::block_peer(*store, person, "Beto", 100));
  const std::string key = "block/" + hex_encode(person);
  held_by_another_account(key);
  // Fixed so that the stored time of the unblock can be compared exactly.
  pchat_env->now = 1'700'000'123;

  // The spaces and the line break around the id are trimmed before it is read.
  EXPECT_EQ(*call(pchat_unblock, {{"peerId", "  " + base58(person) + "\n"}}), "null");
  for (const Case& c : cases) EXPECT_EQ(chat_state(c.chat_id), c.after) << c.chat_id;
  EXPECT_FALSE(core::is_peer_blocked(*store, person).value());
  EXPECT_EQ(setting("pchat:unblocked:" + hex_encode(person)), "1700000123");
  EXPECT_EQ(pchat_events(), (std::vector<std::string>{R"(pchat-changed "blocked")", R"(pchat-changed "chats")"}));
  EXPECT_FALSE(core::get_foreign_account(*store, key).value()) << "the user's gesture claims the key";
  for (const char* revived : {"asked-never-answered", "asked-and-accepted", "they-asked", "they-asked-before-any-pseudonym"}) {
    // Chats brought back must be listening to their topic again; changing the stored state alone
    // would not be enough.
    EXPECT_NE(std::ranges::find(pchat_env->subscribed, core::group_topic(revived)), pchat_env->subscribed.end()) << revived;
  }
  EXPECT_EQ(std::ranges::find(pchat_env->subscribed, core::group_topic("another-persons")), pchat_env->subscribed.end());

  // Again: nobody is blocked now, nothing comes back, the time of the unblock stays.
  pchat_env->now += 50;
  // Put back to show that the key is claimed even when there is no block left to lift.
  held_by_another_account(key);
  EXPECT_EQ(*call(pchat_unblock, {{"peerId", base58(person)}}), "null");
  // A second write would have left 1700000173, 50 seconds later.
  EXPECT_EQ(setting("pchat:unblocked:" + hex_encode(person)), "1700000123");
  // The chat list is not announced this time, as no chat changed.
  EXPECT_EQ(pchat_events(), (std::vector<std::string>{R"(pchat-changed "blocked")"}));
  EXPECT_FALSE(core::get_foreign_account(*store, key).value());

  EXPECT_EQ(call(pchat_unblock, {{"peerId", "abc"}}).error(), "La persona no es válida.");
  EXPECT_TRUE(pchat_events().empty());
}

TEST_F(PeopleCommandsTest, TheGroupsPeopleAreItsWritersSaveTheUser) {
  const Bytes own = env.state.account->running()->peer_id.to_bytes();
  const Bytes ana = p2p::PeerId::random().to_bytes();
  const Bytes long_named = p2p::PeerId::random().to_bytes();
  const Bytes blocked = p2p::PeerId::random().to_bytes();
  const Bytes waiting = p2p::PeerId::random().to_bytes();
  EXPECT_EQ(answer_json(pchat_group_people, {{"groupId", "g"}}), json::array());
  wrote(own, "Yo", 600);
  EXPECT_EQ(answer_json(pchat_group_people, {{"groupId", "g"}}), json::array()) << "only the user wrote";

  // Surrounding blanks and the control character are removed, leaving "Ana". The space after \x01
  // also ends the escape, which would otherwise take in any hex digit that followed.
  wrote(ana, " \tAna\x01 ", 500);
  // 71 characters, cut to the first 64, so the final ñ is lost too.
  wrote(long_named, std::string(70, 'n') + "ñ", 400);
  wrote(blocked, "Bruno", 300);
  wrote(waiting, "Wendy", 200);
  // A writer whose peer bytes are malformed is left out, unlike in the block list, where such an
  // entry stays.
  wrote(Bytes{1, 2, 3}, "Roto", 100);
  // A blocked chat does not count as having a chat, but a waiting one does: Bruno gets has_chat
  // false and Wendy true.
  add_chat("blocked-chat", blocked, core::kDirectChatBlocked, true, true);
  ASSERT_TRUE(core::block_peer(*store, blocked, "Bruno", 100));
  add_chat("waiting-chat", waiting, core::kDirectChatWaiting, true, false);
  // The order is that of the latest writer first: 500, 400, 300, 200.
  EXPECT_EQ(answer_json(pchat_group_people, {{"groupId", "g"}}),
            json::parse(R"([{"peer_id":")" + base58(ana) + R"(","name":"Ana","has_chat":false,"blocked":false},)"
                        R"({"peer_id":")" + base58(long_named) + R"(","name":")" + std::string(64, 'n') +
                        R"(","has_chat":false,"blocked":false},)"
                        R"({"peer_id":")" + base58(blocked) + R"(","name":"Bruno","has_chat":false,"blocked":true},)"
                        R"({"peer_id":")" + base58(waiting) + R"(","name":"Wendy","has_chat":true,"blocked":false}])"));

  // An unknown group gives an empty list, while the id of a private chat is refused with a
  // sentence.
  EXPECT_EQ(answer_json(pchat_group_people, {{"groupId", "nadie"}}), json::array());
  EXPECT_EQ(call(pchat_group_people, {{"groupId", "waiting-chat"}}).error(), "Esto no está disponible en un chat privado.");
  // Each person's reachability is asked apart; a group without its key cannot tell.
  EXPECT_EQ(answer_json(pchat_contact_status, {{"groupId", "g"}, {"peerId", base58(ana)}}), "unknown");
}

}  // namespace
}  // namespace corvetail::app
