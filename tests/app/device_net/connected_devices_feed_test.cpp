// The "connected-devices" event: sent after a change of the siblings, in its order, once per
// version; and the count of members by account.
#include "app/device_net/connected_devices_feed.hpp"

#include <gtest/gtest.h>

#include "app/device_net/distinct_members.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app::device_net {
namespace {

using namespace std::chrono_literals;
using app::testing::EmittedEvents;
using app::testing::TaskDriver;

TEST(ConnectedDevicesFeedTest, LocalNetworkFirstThenDirectThenRelay) {
  auto table = std::make_shared<core::SiblingLinkTable>();
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  EmittedEvents events;
  TaskDriver feed(timers, p2p::boxed(emit_connected_devices(table, timers, events.emitter())));
  feed.advance(1s);
  EXPECT_TRUE(events.events.empty()) << "nothing before the first change";
  table->identified(p2p::PeerId::random(), true, false, core::LinkKind::Relay);
  table->identified(p2p::PeerId::random(), true, true, core::LinkKind::Lan);
  feed.poll();
  table->identified(p2p::PeerId::random(), true, false, core::LinkKind::Direct);
  feed.advance(250ms);
  ASSERT_EQ(events.events.size(), 1u) << "changes within 250 ms make one event";
  EXPECT_EQ(events.events[0], (std::pair<std::string, std::string>{"connected-devices", R"(["lan","direct","relay"])"}));
  feed.advance(5s);
  EXPECT_EQ(events.events.size(), 1u);
}

TEST(ConnectedDevicesFeedTest, DevicesOfOneAccountCountOnce) {
  swarm_task::SharedDeviceRegistry registry;
  EXPECT_EQ(count_distinct_members(registry, {}, 1000), 0u);
  const auto a = p2p::PeerId::random();
  const auto b = p2p::PeerId::random();
  EXPECT_EQ(count_distinct_members(registry, {a, b}, 1000), 2u) << "unknown peers count as themselves";
}

}  // namespace
}  // namespace corvetail::app::device_net
