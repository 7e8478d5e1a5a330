// The "connected-devices" event: sent after a change of the siblings, in its order, once per
// version; and the count of members by account.
#include "app/device_net/connected_devices_feed.hpp"

#include <gtest/gtest.h>

#include "app/device_net/distinct_members.hpp"
#include "tests/app/device_net/account_devices.hpp"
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

TEST(ConnectedDevicesFeedTest, DevicesOfOneAccountCountOnceUntilTenMinutesPastTheirCertificate) {
  swarm_task::SharedDeviceRegistry registry;
  const testing::TestAccount account;
  const auto laptop = account.device_in(registry), phone = account.device_in(registry);
  const auto stranger = p2p::PeerId::random();
  const auto now = static_cast<std::uint64_t>(core::store_now_seconds());
  EXPECT_EQ(count_distinct_members(registry, {}, now), 0u);
  EXPECT_EQ(count_distinct_members(registry, {laptop, phone, stranger}, now), 2u);
  EXPECT_EQ(count_distinct_members(registry, {laptop, phone, account.peer()}, now), 1u) << "the account's own peer too";
  // The certificates run 1000 s.
  EXPECT_EQ(count_distinct_members(registry, {laptop, phone}, now + 1600), 1u) << "600 s past expiry: still one";
  EXPECT_EQ(count_distinct_members(registry, {laptop, phone}, now + 1601), 2u);
  const auto people =
      people_finder(std::shared_ptr<swarm_task::SharedDeviceRegistry>(&registry, [](auto*) {}))({laptop, phone, stranger});
  EXPECT_EQ(people.proven, std::set<p2p::PeerId>{account.peer()}) << "the finder reads the system clock";
  EXPECT_EQ(people.unproven, std::set<p2p::PeerId>{stranger});
}

}  // namespace
}  // namespace corvetail::app::device_net
