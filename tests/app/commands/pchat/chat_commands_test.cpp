/*
 * Runs the commands for the chat list, the request list, accepting and blocking against a store,
 * and checks the JSON they answer together with what they leave behind. A test puts rows straight
 * into the store, goes through call or answer_json, then compares the answer, the rows or the
 * recorded events. Two environments meet here: env is what a command receives, while service.env
 * belongs to the private-chat service and keeps the events.
 */
#include "app/commands/pchat/chat_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/downloads/download_parts.hpp"
#include "app/runtime/block_on.hpp"
#include "core/store/account_foreign.hpp"
#include "core/store/groups.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_links.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/requests/resolve_fixture.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;
using pchat::testing::fresh_peer_bytes;

struct ChatCommands : pchat::testing::ResolveFixture {
  // The commands find the service through the application state, so it has to be there before a
  // test body runs. The members declared below are already initialised when this body executes.
  ChatCommands() { env.state.pchat_service = service.service; }

  CommandAnswer call(CommandBody body, const json& args = json::object()) {
    // The wait is bounded, so a command that never completes fails its test after 20 seconds
    // instead of hanging the run.
    auto answer = block_on(body(env, CommandArgs("test", std::make_shared<const json>(args))), std::chrono::seconds(20));
    if (!answer) {
      // ADD_FAILURE rather than an ASSERT, which cannot be used in a function that returns a
      // value. The empty failure returned next lets the test go on to its end.
      ADD_FAILURE() << "the command never answered";
      return command_failure("");
    }
    return std::move(*answer);
  }
  // A failed command gives a null json, which is also what the answer "null" parses to. The
  // expectation inside is what tells the two apart, so comparing with json(nullptr) alone would
  // not prove success.
  json answer_json(CommandBody body, const json& args = json::object()) {
    auto answer = call(body, args);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(*answer) : json();
  }
  // The peer is made inside, so a test that needs it reads it back from the store. A failed insert
  // leaves this helper but not the test that called it.
  void chat(const std::string& id, const std::string& name, std::int64_t created_at, std::int64_t state = 2) {
    core::DirectChatRow row;
    row.chat_id = id;
    row.peer = fresh_peer_bytes();
    row.name = name;
    row.state = state;
    row.created_at = created_at;
    ASSERT_TRUE(core::insert_direct_chat(store(), row));
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& summary : answer_json(pchat_list_chats)) ids.push_back(summary["id"]);
    return ids;
  }

  // Declared before env because env's initialiser uses it. Just the sending half is kept, so
  // nothing in this fixture receives swarm commands.
  p2p::Sender<SwarmCommand> swarm_tx = p2p::channel<SwarmCommand>(8).first;
  CommandEnv env{AppState(swarm_tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
};

TEST_F(ChatCommands, TheChatListIsNewestActivityFirstWithoutBlockedChats) {
  EXPECT_EQ(answer_json(pchat_list_chats), json::array());
  // 900 is later than the other times in this test: were blocked chats listed, this one would come
  // first.
  chat("blocked", "Zoe", 900, core::kDirectChatBlocked);
  EXPECT_EQ(answer_json(pchat_list_chats), json::array());

  chat("old", "Olga", 100);
  chat("new", "Nora", 200);
  chat("tie-c", "carla", 150);
  chat("tie-B", "Beto", 150);
  chat("tie-a", "ana", 150);
  chat("tie-a2", "ana", 150);
  // Without messages, the creation time decides: 200, then the four at 150, then 100. Ties go by
  // name without regard to case, as bytes would put "Beto" before "ana". The two named "ana" are
  // then ordered by id, tie-a before tie-a2.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"new", "tie-a", "tie-a2", "tie-B", "tie-c", "old"}));
}

TEST_F(ChatCommands, AChatWithoutItsGroupRecordIsListedAsItsOwnAndTheOpenOneIsCurrent) {
  chat("c1", "Beto", 100, 1);
  // With the group row gone, name, creator and state must come from the chat row, and the message
  // count falls back to zero.
  ASSERT_TRUE(core::delete_group_row(store(), "c1"));
  // A chat is opened under its own id as if it were a group, which is what makes is_current true
  // below.
  env.state.groups->set_current_group("c1");
  const json listed = answer_json(pchat_list_chats);
  // ASSERT, because reading listed[0] from an empty array would be undefined.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Beto");
  EXPECT_EQ(listed[0]["creator_name"], "Beto");  // the other person began it
  EXPECT_EQ(listed[0]["member_count"], 2);
  EXPECT_EQ(listed[0]["message_count"], 0);
  EXPECT_EQ(listed[0]["state"], "waiting");
  EXPECT_EQ(listed[0]["is_current"], true);
  // 20 keys shared with groups plus 5 of the chat's own. The exact list is pinned in
  // chat_summary_test.cpp, so a new key changes both tests.
  EXPECT_EQ(listed[0].size(), 25u);
}

TEST_F(ChatCommands, TheRequestListShowsOnlyPendingRequestsNewestFirst) {
  file(request('a', fresh_peer_bytes(), 100));
  // Filed before 'b' with the same time, so b ahead of c in the answer comes from the id and not
  // from the order of filing.
  file(request('c', fresh_peer_bytes(), 200));
  file(request('b', fresh_peer_bytes(), 200));
  auto answered = request('d', fresh_peer_bytes(), 300);
  file(answered);
  // The newest of the four, at 300, drops out of the list once its status is no longer pending.
  ASSERT_TRUE(core::set_chat_request_status(store(), answered.chat_id, 1));
  std::vector<std::string> ids;
  for (const auto& listed : answer_json(pchat_list_requests)) ids.push_back(listed["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{std::string(32, 'b'), std::string(32, 'c'), std::string(32, 'a')}));
}

TEST_F(ChatCommands, AcceptingAnswersTheNewChatsSummary) {
  auto row = request('a', fresh_peer_bytes());
  file(row);
  const json summary = answer_json(pchat_accept_request, {{"id", row.chat_id}});
  EXPECT_EQ(summary["id"], row.chat_id);
  EXPECT_EQ(summary["name"], "Beto");
  EXPECT_EQ(summary["state"], "active");
  EXPECT_EQ(summary["is_creator"], false);
  EXPECT_EQ(summary["via"], "group");
  EXPECT_EQ(summary["via_group_name"], "Senderismo");
}

TEST_F(ChatCommands, FailuresAreSentencesForTheUser) {
  // An answered request gets the same sentence as an id that was never filed, both for accepting
  // and for blocking.
  auto accepted = request('a', fresh_peer_bytes());
  file(accepted);
  ASSERT_TRUE(core::set_chat_request_status(store(), accepted.chat_id, 1));
  const Bytes token(16, 0x01);
  core::ChatLinkRow used{token, 0, 1, 0, 0, true, false};
  ASSERT_TRUE(core::insert_chat_link(store(), used));
  auto through_used_link = request('b', fresh_peer_bytes());
  through_used_link.via = 2;
  // The token ties this request to the link stored above. The request itself is still pending, so
  // it is the link that stops the acceptance, with a sentence of its own.
  through_used_link.via_token = token;
  file(through_used_link);

  struct Case {
    CommandBody body;
    json args;
    std::string sentence;
  };
  const Case cases[] = {
      {pchat_accept_request, {{"id", std::string(32, 'f')}}, "Esa solicitud ya no está disponible."},
      {pchat_accept_request, {{"id", accepted.chat_id}}, "Esa solicitud ya no está disponible."},
      {pchat_accept_request, {{"id", through_used_link.chat_id}}, "Ese enlace ya se usó o ha caducado."},
      {pchat_block_request, {{"id", std::string(32, 'f')}}, "Esa solicitud ya no está disponible."},
      {pchat_block_request, {{"id", accepted.chat_id}}, "Esa solicitud ya no está disponible."},
      {pchat_block_chat, {{"chatId", "nadie"}}, "No encuentro ese chat."},
  };
  for (const Case& c : cases) {
    auto answer = call(c.body, c.args);
    // error() is read once the answer is known to be a failure.
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.sentence) << c.args.dump();
  }
}

TEST_F(ChatCommands, BlockingARequestTwiceDoesItOnce) {
  auto row = request('a', fresh_peer_bytes());
  file(row);
  // A block of this person kept from another account on this machine becomes this account's.
  const std::string block_key = "block/" + hex_encode(row.requester_peer);
  {
    // The writer is given back at the end of this scope, before the command has to write to the
    // same store.
    auto writer = store().lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, "INSERT INTO acct_foreign (key, account) VALUES (?1, 'otra')", block_key));
  }
  EXPECT_EQ(answer_json(pchat_block_request, {{"id", row.chat_id}}), json(nullptr));
  EXPECT_TRUE(core::is_peer_blocked(store(), row.requester_peer).value());
  EXPECT_FALSE(core::get_foreign_account(store(), block_key).value());
  // Drops what the first block announced, so the check below sees the second call alone.
  service.env->events.clear();
  // Repeating a block is answered as a success, unlike blocking a request that was accepted.
  EXPECT_EQ(answer_json(pchat_block_request, {{"id", row.chat_id}}), json(nullptr));
  EXPECT_TRUE(events().empty());
}

TEST_F(ChatCommands, BlockingAChatBlocksItsPersonAndAnnouncesTheChats) {
  chat("c1", "Beto", 100);
  const Bytes peer = core::get_direct_chat(store(), "c1").value()->peer;
  EXPECT_EQ(answer_json(pchat_block_chat, {{"chatId", "c1"}}), json(nullptr));
  EXPECT_EQ(core::get_direct_chat(store(), "c1").value()->state, core::kDirectChatBlocked);
  EXPECT_TRUE(core::is_peer_blocked(store(), peer).value());
  EXPECT_EQ(events(), (std::vector<std::string>{R"(pchat-changed "blocked")", R"(pchat-changed "chats")"}));
  // The row is still stored, as the state read above shows; it is the list that leaves it out.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvetail::app
