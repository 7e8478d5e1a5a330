// Blocking against a running network task: the blocked chats' sends that wait in the live outbox
// for someone of the chat are dropped from memory and from the table, another chat's stay. A
// chat is blocked by its own command, or with its person through a request of theirs.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/pchat/chat_commands.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/outbound/live_send.hpp"
#include "core/identity/topics.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/core/task.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/pchat/requests/resolve_fixture.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"

namespace corvetail::app {
namespace {

using corvetail::testing::run_until;
using pchat::testing::fresh_peer_bytes;

p2p::Task<void> answer_into(CommandFuture command, std::optional<CommandAnswer>& answer) {
  answer = co_await std::move(command);
}

struct BlockedChatSends : pchat::testing::ResolveFixture {
  BlockedChatSends() {
    env.state.pchat_service = service.service;
    env.state.store_cell->set(service.store);
  }
  ~BlockedChatSends() override {
    node.task->stop();
    io.run_for(std::chrono::milliseconds(20));
  }
  /// The chat's person.
  Bytes chat(const std::string& id) {
    core::DirectChatRow row;
    row.chat_id = id;
    row.peer = fresh_peer_bytes();
    row.name = id;
    row.state = core::kDirectChatActive;
    EXPECT_TRUE(core::insert_direct_chat(store(), row));
    return row.peer;
  }
  /// Runs the command on the node's runtime to its answer.
  void block(CommandBody body, const nlohmann::json& args) {
    std::optional<CommandAnswer> answer;
    const auto shared = std::make_shared<const nlohmann::json>(args);
    p2p::spawn(io, p2p::boxed(answer_into(body(env, CommandArgs("test", shared)), answer)));
    ASSERT_TRUE(run_until(io, [&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer) << answer->error();
  }
  std::size_t waiting(const std::string& chat_id) const {
    return node.context->live_outbox->waiting(core::group_topic(chat_id));
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    const auto rows = core::list_live_outbox(store());
    EXPECT_TRUE(rows);
    if (rows) {
      for (const auto& row : *rows) ids.push_back(row.msg_id);
    }
    return ids;
  }

  asio::io_context io;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  // The node's outbox keeps its rows in the service's store, deleting them in place.
  swarm_task::testing::Node node{io, timers, {}, core::desktop_node_flags(), [this](swarm_task::SwarmTaskContext& c) {
                                   c.store = service.store;
                                   c.live_outbox->attach_store(service.store, nullptr);
                                 }};
  CommandEnv env{AppState(*node.commands, timers, downloads::make_download_parts)};
};

TEST_F(BlockedChatSends, BlockingDropsTheBlockedChatsWaitingSendsAndLeavesOtherChatsAlone) {
  chat("bloqueado");
  const Bytes beto = chat("de-beto");
  chat("otro");
  auto from_beto = request('b', beto);
  file(from_beto);
  // Nobody of any chat listens: every send waits in the outbox, each with its row.
  for (const std::string id : {"bloqueado", "de-beto", "otro"}) publish_live_send(env.state, id, "m-" + id, Bytes{1});
  ASSERT_TRUE(run_until(io, [&] { return node.context->live_outbox->waiting() == 3; }));
  ASSERT_EQ(stored_ids().size(), 3u);

  block(pchat_block_chat, {{"chatId", "bloqueado"}});
  EXPECT_TRUE(run_until(io, [&] { return waiting("bloqueado") == 0; })) << "the blocked chat's send still waits";
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"m-de-beto", "m-otro"}));

  block(pchat_block_request, {{"id", from_beto.chat_id}});
  EXPECT_TRUE(run_until(io, [&] { return waiting("de-beto") == 0; })) << "Beto's chat's send still waits";
  EXPECT_EQ(waiting("otro"), 1u);
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"m-otro"});
}

}  // namespace
}  // namespace corvetail::app
