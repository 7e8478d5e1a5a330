// Blocking a chat against a running network task: the chat's sends that wait in the live outbox
// for someone of the chat are dropped from memory and from the table, another chat's stay.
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
  void chat(const std::string& id) {
    core::DirectChatRow row;
    row.chat_id = id;
    row.peer = fresh_peer_bytes();
    row.name = id;
    row.state = core::kDirectChatActive;
    ASSERT_TRUE(core::insert_direct_chat(store(), row));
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

TEST_F(BlockedChatSends, BlockingAChatDropsItsWaitingSendsAndLeavesOtherChatsAlone) {
  chat("bloqueado");
  chat("otro");
  // Nobody of either chat listens: both sends wait in the outbox, each with its row.
  publish_live_send(env.state, "bloqueado", "m-bloqueado", Bytes{1, 2, 3});
  publish_live_send(env.state, "otro", "m-otro", Bytes{4, 5, 6});
  ASSERT_TRUE(run_until(io, [&] { return waiting("bloqueado") == 1 && waiting("otro") == 1; }));
  ASSERT_EQ(stored_ids().size(), 2u);

  std::optional<CommandAnswer> answer;
  const auto args = std::make_shared<const nlohmann::json>(nlohmann::json{{"chatId", "bloqueado"}});
  p2p::spawn(io, p2p::boxed(answer_into(pchat_block_chat(env, CommandArgs("test", args)), answer)));
  ASSERT_TRUE(run_until(io, [&] { return answer.has_value(); }));
  ASSERT_TRUE(*answer) << answer->error();

  EXPECT_TRUE(run_until(io, [&] { return waiting("bloqueado") == 0; })) << "the blocked chat's send still waits";
  EXPECT_EQ(waiting("otro"), 1u);
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"m-otro"});
}

}  // namespace
}  // namespace corvetail::app
