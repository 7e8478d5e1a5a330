// Two real nodes over loopback: a message one node publishes on its group's topic reaches the
// other node's interface as `new-message`, through its gossip, admission, opening and store.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>

#include "core/identity/topics.hpp"
#include "core/messaging/group_send.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;
using testing::Node;

constexpr const char* kTopicGroup = "g-dos-nodos";

TEST(TwoNodes, APublishedMessageReachesTheOtherNodesInterface) {
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();

  Node b(io, timers, {});
  ASSERT_TRUE(run_until(io, [&] { return b.tcp_address().has_value(); }));
  Node a(io, timers, {*b.tcp_address() + "/p2p/" + b.peer.to_base58()});
  const std::string topic = core::group_topic(kTopicGroup);
  a.send(SwarmCommand{command::Subscribe{std::nullopt, topic}});
  b.send(SwarmCommand{command::Subscribe{std::nullopt, topic}});

  // A writes and seals its message; B holds the same group key.
  const auto draft = core::compose_text_message({kTopicGroup, "hola desde A", ""}, a.peer.to_bytes(), "Ana");
  auto outgoing = core::seal_for_group(*a.store, a.keypair, draft, {});
  ASSERT_TRUE(outgoing);
  auto key = core::get_group_key(*a.store, kTopicGroup);
  ASSERT_TRUE(key && *key);
  ASSERT_TRUE(core::upsert_group_key(*b.store, kTopicGroup, (*key)->key_hex, (*key)->key_version));

  // Until B has joined A's view of the topic, gossipsub has nobody to send to: A tries again.
  ASSERT_TRUE(run_until(
      io, [&] { return !b.events->payloads("new-message").empty(); },
      [&] { a.send(SwarmCommand{command::Publish{topic, outgoing->envelope}}); }));
  const auto shown = b.events->payloads("new-message");
  EXPECT_NE(shown.front().find(R"("text":"hola desde A")"), std::string::npos);
  EXPECT_NE(shown.front().find(R"("sender_peer_id":")" + a.peer.to_base58() + "\""), std::string::npos);
  auto stored = core::get_message(*b.store, kTopicGroup, draft.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->text, "hola desde A");

  a.task->stop();
  b.task->stop();
  io.run_for(10ms);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
