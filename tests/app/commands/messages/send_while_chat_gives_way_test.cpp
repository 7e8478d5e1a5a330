// A text the user sends into a private chat of theirs that gives way to the person's crossing
// chat, over a real store and the private chat's service: sent once the chat went, it goes
// into the chat that took its place; sent as it gives way, the chat waits for the send to be
// handed over and then moves it with the others. Either way it is in the chat that stays, once,
// and nothing of it is refused.
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "app/commands/messages/message_commands.hpp"
#include "app/pchat/requests/waiting_chat_withdrawal.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/identity/topics.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/commands/pchat/link_command_fixture.hpp"
#include "tests/app/outbound/queued_live_sends.hpp"
#include "tests/app/pchat/requests/resolve_fixture.hpp"
#include "tests/core/store/sqlite/statement_hook.hpp"

namespace corvetail::app {
namespace {

/// The chats the send path takes for private ones, as the running program's registry lists them.
class ListedChats final : public PrivateChatIds {
 public:
  explicit ListedChats(std::unordered_set<std::string> ids) : ids_(std::move(ids)) {}
  bool lists(std::string_view chat_id) const override { return ids_.contains(std::string(chat_id)); }

 private:
  std::unordered_set<std::string> ids_;
};

class SendWhileChatGivesWayTest : public testing::PchatLinkCommandTest {
 protected:
  void SetUp() override {
    PchatLinkCommandTest::SetUp();
    env.state.swarm_tx = queue.first;
    waiting = chat(0xee, core::kDirectChatWaiting, true);
    staying = chat(0x11, core::kDirectChatActive, false);
    env.state.private_chat_ids->set(std::make_shared<ListedChats>(std::unordered_set{waiting.chat_id, staying.chat_id}));
  }

  /// A chat with Beto, ready to send into: its key and the user's pseudonym in it.
  core::DirectChatRow chat(std::uint8_t id, std::int64_t state, bool created_by_me) {
    pchat::NewDirectChat made;
    made.peer = beto;
    made.name = "Beto";
    made.chat_id.fill(id);
    made.chat_key.fill(static_cast<std::uint8_t>(id ^ 0x5a));
    made.state = state;
    made.created_by_me = created_by_me;
    auto ensured = pchat::ensure_chat_record(service(), made);
    EXPECT_TRUE(ensured) << (ensured ? "" : ensured.error());
    return ensured ? *ensured : core::DirectChatRow{};
  }

  CommandFuture send_into(const std::string& chat_id) {
    return send_message(env, CommandArgs("test", std::make_shared<const nlohmann::json>(nlohmann::json{
                                                     {"groupId", chat_id}, {"text", "hola"}, {"replyToId", nullptr}})));
  }

  std::vector<std::string> rows_of(const std::string& chat_id) {
    const auto rows = core::list_messages_after(*store, chat_id, 0, 10, core::MessagesAfter::All).value();
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
  }

  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(16);
  Bytes beto = pchat::testing::fresh_peer_bytes();
  core::DirectChatRow waiting;
  core::DirectChatRow staying;
  p2p::CountingWaker waker;
};

// The page still shows the chat that went, for the moment before it follows: the text goes into
// the one that took its place, sealed and handed over there, and the answer names that chat.
TEST_F(SendWhileChatGivesWayTest, ATextSentIntoAChatThatGaveWayGoesIntoTheChatThatStays) {
  auto cx = waker.context();
  auto giving_way = pchat::give_way_to(env.state.pchat_service, staying);
  ASSERT_TRUE(giving_way.poll(cx).is_ready());
  ASSERT_FALSE(core::get_direct_chat(*store, waiting.chat_id).value()) << "the waiting chat is gone";

  const auto sent = testing::drive(send_into(waiting.chat_id));
  ASSERT_TRUE(sent) << sent.error();
  const auto answer = nlohmann::json::parse(*sent);
  EXPECT_EQ(answer["group_id"], staying.chat_id);
  EXPECT_EQ(answer["text"], "hola");
  EXPECT_EQ(rows_of(staying.chat_id), std::vector<std::string>{answer["id"]});
  EXPECT_TRUE(rows_of(waiting.chat_id).empty());
  const auto handed = testing::queued_live_sends(queue.second);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].topic, core::group_topic(staying.chat_id));
  EXPECT_EQ(handed[0].send_id, answer["id"]);
  EXPECT_EQ(handed[0].audience, LiveAudience::PrivateChat);
}

// The chat gives way while the text is being stored and sealed in it: the move waits until the
// text is handed over, then carries it with the others and sends it in the chat that stays.
TEST_F(SendWhileChatGivesWayTest, AChatGivesWayOnlyOnceATextSentIntoItIsHandedOver) {
  auto cx = waker.context();
  std::optional<p2p::Task<void>> giving_way;
  bool waited = false;
  bool whole_meanwhile = false;
  // The send reads the chat's key once its row is stored, before it is sealed and handed over.
  corvetail::testing::StatementHook hook(*store, SQLITE_TRACE_STMT, "group_keys");
  hook.on_statement = [&] {
    giving_way.emplace(pchat::give_way_to(env.state.pchat_service, staying));
    waited = giving_way->poll(cx).is_pending();
    whole_meanwhile = core::get_direct_chat(*store, waiting.chat_id).value().has_value();
  };
  hook.armed = true;

  const auto sent = testing::drive(send_into(waiting.chat_id));
  ASSERT_TRUE(giving_way) << "the send read no chat key";
  EXPECT_TRUE(waited) << "the chat gave way in the middle of the send";
  EXPECT_TRUE(whole_meanwhile);
  ASSERT_TRUE(sent) << sent.error();
  const auto answer = nlohmann::json::parse(*sent);
  EXPECT_EQ(answer["group_id"], waiting.chat_id) << "it went into the chat as it was";

  EXPECT_GE(waker.count(), 1) << "the end of the send wakes the chat that gives way";
  ASSERT_TRUE(giving_way->poll(cx).is_ready());
  EXPECT_FALSE(core::get_direct_chat(*store, waiting.chat_id).value());
  EXPECT_EQ(rows_of(staying.chat_id), std::vector<std::string>{answer["id"]});
  EXPECT_TRUE(rows_of(waiting.chat_id).empty());
  ASSERT_EQ(pchat_env->sent_messages.size(), 1u) << "carried, and sent in the chat that stays";
  EXPECT_EQ(pchat_env->sent_messages[0].chat_id, staying.chat_id);
  EXPECT_EQ(pchat_env->sent_messages[0].msg_id, answer["id"]);
}

}  // namespace
}  // namespace corvetail::app
