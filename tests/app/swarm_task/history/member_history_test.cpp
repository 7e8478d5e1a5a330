// The request a member arriving in the open group is sent, over a real store and the network
// task's command queue.
#include "app/swarm_task/history/member_history.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

// A burst can leave the newest second held only in part: it is asked whole, the trailing
// watermark of the open group taking over when it lies lower.
TEST(ArrivingMember, IsAskedFromTheNewestSecondWholeOrTheWatermark) {
  corvetail::testing::TempFolder folder;
  SwarmTaskContext context;
  context.store = core::open_store(folder.path() / "db").value();
  auto [tx, rx] = p2p::channel<SwarmCommand>(4);
  context.commands = std::move(tx);
  const auto member = testing::new_peer();
  const auto asked = [&] {
    ask_arriving_member(context, "g", member);
    auto command = rx.try_recv();
    EXPECT_TRUE(command);
    const auto* history = command ? std::get_if<command::RequestHistory>(&command->value) : nullptr;
    EXPECT_TRUE(history && history->peer == member && !history->after_row);
    return history ? static_cast<std::int64_t>(history->since) : -1;
  };
  EXPECT_EQ(asked(), 0) << "nothing held: everything";
  core::ChatMessage held;
  held.group_id = "g";
  held.id = "m1";
  held.sender_peer_id = Bytes(38, 7);
  held.timestamp = 1'699'990'000;
  ASSERT_TRUE(core::insert_message(*context.store, held));
  EXPECT_EQ(asked(), 1'699'989'999);
  context.live_recheck->open("g", 1'699'990'000, 1'699'980'000);
  EXPECT_EQ(asked(), 1'699'979'880);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
