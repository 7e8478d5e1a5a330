// Two real nodes over loopback: A asks B's media digest; B counts the newer media of the group
// it holds, and A's digest state learns it and tells the interface.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;
using swarm_task::testing::Node;

TEST(MediaDigestTwoNodes, AnAnswerFromARealPeerReachesTheDigestState) {
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();

  Node b(io, timers, {});
  core::Group group;
  group.id = "g-digest";
  group.name = "Fotos";
  ASSERT_TRUE(core::upsert_group(*b.store, group));
  for (int i = 0; i < 3; ++i) {
    auto message = core::testing::text_message("g-digest", "m" + std::to_string(i), 3, 100 + i);
    message.media_cid = std::string(63, 'a') + std::to_string(i);
    ASSERT_TRUE(core::insert_message(*b.store, message));
  }
  ASSERT_TRUE(run_until(io, [&] { return b.tcp_address().has_value(); }));
  Node a(io, timers, {*b.tcp_address() + "/p2p/" + b.peer.to_base58()});

  // Only connected peers are asked: A asks again until the connection is up and B answered.
  ASSERT_TRUE(run_until(
      io, [&] { return a.context->media_digest->standing("g-digest").has_value(); },
      [&] { a.send(SwarmCommand{command::QueryMediaDigest{{b.peer}, {{"g-digest", 100}, {"g-otro", 0}}}}); }));
  EXPECT_EQ(a.context->media_digest->standing("g-digest"), (DigestStanding{100, 2}));
  EXPECT_EQ(a.context->media_digest->standing("g-otro"), std::nullopt);
  EXPECT_EQ(a.events->payloads("groups-changed"), std::vector<std::string>{"\"media-digest\""});

  a.task->stop();
  b.task->stop();
  io.run_for(10ms);
}

}  // namespace
}  // namespace corvetail::app
