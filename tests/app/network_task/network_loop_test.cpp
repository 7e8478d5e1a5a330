/*
 * Steps a NetworkLoop by hand and checks which source it serves next and what it records on the
 * way. The fixture hands the loop a manual clock, the receiving ends of two queues and a
 * FakeSwarm; a test queues work, calls step() and compares the LoopSource that comes back.
 * Handling an item moves that same clock, so slow items and timer ticks need no real waiting. All
 * three timers are due at the start, so the tests after the first drain them before queueing work
 * of their own.
 */
#include "app/network_task/network_loop.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using p2p::Duration;

/// A swarm whose events and handling times the test sets; each handling moves the clock.
struct FakeSwarm final : LoopSwarm {
  struct Queued {
    std::string_view label;
    Duration takes;
    std::optional<p2p::Multiaddr> new_listen_address;
  };
  std::shared_ptr<p2p::ManualTimerSource> clock;
  std::deque<Queued>* events;
  Duration command_takes{};
  std::vector<std::string>* served;
  std::string public_ip;

  // Polling only takes the event off the queue; its time passes when the loop runs the returned
  // handler. The context goes unused, so pushing to `events` wakes nobody and the test has to step
  // again itself.
  p2p::Poll<LoopSwarmEvent> poll_event(p2p::Context&) override {
    if (events->empty()) return p2p::pending;
    auto next = events->front();
    events->pop_front();
    return LoopSwarmEvent{next.label, next.new_listen_address, [this, next] {
                            served->push_back(std::string(next.label));
                            clock->advance(next.takes);
                          }};
  }
  void handle_command(SwarmCommand) override {
    served->push_back("cmd");
    clock->advance(command_takes);
  }
  // Leaves `served` alone, so a test can tell an IP merely kept from one paired with a listen
  // address.
  void note_public_ip(const std::string& ip) override { public_ip = ip; }
  void note_public_address(const std::string& ip, const p2p::Multiaddr& address) override {
    served->push_back("public " + ip + " " + address.to_string());
  }
  void handle_loop_event(NetLoopEvent) override { served->push_back("loop_event"); }
  void maintain() override { served->push_back("maintenance"); }
  void watch_relays() override { served->push_back("relay_watch"); }
};

// A command the loop hands on to the swarm, so `command_takes` applies to it; SetPublicIp would
// not do, as the loop deals with that one itself.
SwarmCommand any_command() { return SwarmCommand{command::PutRecord{}}; }

class NetworkLoopTest : public ::testing::Test {
 protected:
  NetworkLoopTest() {
    auto [commands_tx, commands_rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
    auto [events_tx, events_rx] = p2p::unbounded_channel<NetLoopEvent>();
    // `this->` is needed because the structured bindings hide the members of the same name. The
    // senders sit in optionals so that a test can destroy them and close the queues.
    this->commands_tx.emplace(std::move(commands_tx));
    this->events_tx.emplace(std::move(events_tx));
    auto swarm = std::make_unique<FakeSwarm>();
    swarm->clock = clock;
    swarm->events = &swarm_events;
    swarm->served = &served;
    // Taken before the move: the loop owns the swarm from then on, and this pointer is good only
    // while `loop` lives.
    fake = swarm.get();
    loop = std::make_unique<NetworkLoop>(clock, std::move(commands_rx), std::move(events_rx), std::move(swarm), shared);
  }

  std::optional<LoopSource> step() {
    auto polled = loop->step(cx);
    return polled.is_ready() ? std::optional(*polled) : std::nullopt;
  }
  /// Serves the three start-up ticks so that later steps see only what the test queues.
  void drain_start_ticks() {
    while (step()) {
    }
    served.clear();
  }

  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  // This and `served` are declared ahead of `loop`, so they outlive the fake swarm that points to
  // them.
  std::deque<FakeSwarm::Queued> swarm_events;
  std::vector<std::string> served;
  NetworkLoopShared shared;
  std::optional<SwarmCommandSender> commands_tx;
  std::optional<NetLoopEventSender> events_tx;
  FakeSwarm* fake = nullptr;
  std::unique_ptr<NetworkLoop> loop;
  p2p::CountingWaker waker;
  p2p::Context cx = waker.context();
};

TEST_F(NetworkLoopTest, FirstStepsServeTheThreeTimersAndTheFirstReportIsEmpty) {
  EXPECT_EQ(step(), LoopSource::Report);
  EXPECT_EQ(loop->counters().events_seen, 0u);
  EXPECT_EQ(loop->counters().max_label, "");
  EXPECT_EQ(step(), LoopSource::Maintenance);
  EXPECT_EQ(step(), LoopSource::RelayWatch);
  EXPECT_EQ(step(), std::nullopt);
}

TEST_F(NetworkLoopTest, ReadySourcesAreServedOneAtATimeInFixedOrder) {
  drain_start_ticks();
  clock->advance(30s);  // every timer due
  swarm_events.push_back({"ping", 0s, std::nullopt});
  ASSERT_TRUE(events_tx->try_send(NetLoopEvent{loop_event::MediaObtained{"cid"}}));
  ASSERT_TRUE(commands_tx->try_send(any_command()));
  ASSERT_TRUE(commands_tx->try_send(any_command()));

  std::vector<LoopSource> order;
  while (auto source = step()) order.push_back(*source);

  // The second command goes ahead of the report already due, so each step looks at the sources
  // afresh from the top.
  EXPECT_EQ(order, (std::vector{LoopSource::Command, LoopSource::Command, LoopSource::Report, LoopSource::LoopEvent,
                                LoopSource::Maintenance, LoopSource::RelayWatch, LoopSource::SwarmEvent}));
  // A command queued while the swarm waits is still served before the next swarm event.
  swarm_events.push_back({"ping", 0s, std::nullopt});
  ASSERT_TRUE(commands_tx->try_send(any_command()));
  EXPECT_EQ(step(), LoopSource::Command);
  EXPECT_EQ(step(), LoopSource::SwarmEvent);
}

TEST_F(NetworkLoopTest, MissedTicksAreSkippedNotMadeUp) {
  drain_start_ticks();
  clock->advance(95s);  // 31 maintenance periods, 9 reports, 3 relay watches
  std::vector<LoopSource> order;
  while (auto source = step()) order.push_back(*source);
  // One tick each, however many periods went by: of the 31 maintenance ticks in 95 s, 30 are never
  // served.
  EXPECT_EQ(order, (std::vector{LoopSource::Report, LoopSource::Maintenance, LoopSource::RelayWatch}));
}

TEST_F(NetworkLoopTest, SlowItemsAreCountedAndTheReportStartsANewWindow) {
  struct Case {
    const char* name;
    Duration command_takes;
    std::vector<FakeSwarm::Queued> events;
    std::uint64_t events_seen, slow_count, max_ms;
    std::string max_label;
  };
  // Slow means strictly over 250 ms, and max_ms drops the fraction: 250 ms + 1 ns is slow yet
  // reads 250. In the third case the command's 300 ms and both events pass the limit, which gives
  // 3 slow items but 2 events seen, and the 900 ms one names the window.
  const std::vector<Case> cases = {
      {"exactly 250 ms is not slow", 250ms, {{"identify", 250ms, std::nullopt}}, 1, 0, 0, ""},
      {"one nanosecond more is", 250ms + 1ns, {{"identify", 0ms, std::nullopt}}, 1, 1, 250, "cmd"},
      {"the slowest item names the window",
       300ms,
       {{"gossipsub", 900ms, std::nullopt}, {"kademlia", 400ms, std::nullopt}},
       2,
       3,
       900,
       "gossipsub"},
      {"commands do not count as events", 2s, {}, 0, 1, 2000, "cmd"},
  };
  drain_start_ticks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->command_takes = c.command_takes;
    ASSERT_TRUE(commands_tx->try_send(any_command()));
    for (const auto& event : c.events) swarm_events.push_back(event);
    while (step()) {
    }
    EXPECT_EQ(loop->counters().events_seen, c.events_seen);
    EXPECT_EQ(loop->counters().slow_count, c.slow_count);
    EXPECT_EQ(loop->counters().max_ms, c.max_ms);
    EXPECT_EQ(loop->counters().max_label, c.max_label);

    // 10 s makes the next report due, and it is served ahead of the maintenance due with it. That
    // step also zeroes the counters, so the case's values have to be read before it.
    clock->advance(10s);
    ASSERT_EQ(step(), LoopSource::Report);
    EXPECT_EQ(loop->counters().events_seen, 0u);
    EXPECT_EQ(loop->counters().slow_count, 0u);
    EXPECT_EQ(loop->counters().max_ms, 0u);
    // Serves the other ticks those 10 s brought, so the next case starts with idle timers.
    drain_start_ticks();
  }
}

TEST_F(NetworkLoopTest, ClosedQueuesAreSkippedAndTheLoopGoesOn) {
  drain_start_ticks();
  // Dropping the senders closes both queues. They rank above swarm events, so a closed queue taken
  // for a ready one would keep the event below from being served.
  commands_tx.reset();
  events_tx.reset();
  swarm_events.push_back({"mdns", 0s, std::nullopt});
  EXPECT_EQ(step(), LoopSource::SwarmEvent);
  EXPECT_EQ(step(), std::nullopt);
  // Enough for maintenance alone: reports come every 10 s and relay watches every 30 s.
  clock->advance(3s);
  EXPECT_EQ(step(), LoopSource::Maintenance);
}

TEST_F(NetworkLoopTest, EveryItemRecordsProgressAndNewListenAddressesAreKept) {
  EXPECT_EQ(shared.progress_ms->load(), 0u);
  drain_start_ticks();
  EXPECT_GT(shared.progress_ms->load(), 0u);

  const auto address = *p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/4001");
  swarm_events.push_back({"new_listen_addr", 0s, address});
  ASSERT_EQ(step(), LoopSource::SwarmEvent);
  std::lock_guard lock(shared.listen_addrs_seen->mutex);
  EXPECT_EQ(shared.listen_addrs_seen->addresses.count(address), 1u);
}

TEST_F(NetworkLoopTest, APublicIpIsPairedWithEveryListenAddressSeenSoFar) {
  drain_start_ticks();
  ASSERT_TRUE(commands_tx->try_send(SwarmCommand{command::SetPublicIp{"203.0.113.5"}}));
  EXPECT_EQ(step(), LoopSource::Command);
  EXPECT_TRUE(served.empty()) << "nothing is recorded before a listen address is seen";
  EXPECT_EQ(fake->public_ip, "203.0.113.5") << "kept for the listen addresses still to come";

  const auto address = *p2p::Multiaddr::parse("/ip4/192.168.1.4/tcp/4001");
  swarm_events.push_back({"new_listen_addr", 0s, address});
  ASSERT_EQ(step(), LoopSource::SwarmEvent);
  // Drops the label the event's handler pushed, leaving only what the second command records.
  served.clear();
  ASSERT_TRUE(commands_tx->try_send(SwarmCommand{command::SetPublicIp{"203.0.113.5"}}));
  EXPECT_EQ(step(), LoopSource::Command);
  EXPECT_EQ(served, (std::vector<std::string>{"public 203.0.113.5 /ip4/192.168.1.4/tcp/4001"}))
      << "the command is the loop's own: the swarm's command handler never sees it";
}

TEST_F(NetworkLoopTest, AQueuedCommandWakesAWaitingLoop) {
  // The drain ends on a pending step, which leaves the waker registered with the queue; without it
  // the send would wake nobody.
  drain_start_ticks();
  const int before = waker.count();
  ASSERT_TRUE(commands_tx->try_send(any_command()));
  EXPECT_GT(waker.count(), before);
  EXPECT_EQ(step(), LoopSource::Command);
}

}  // namespace
}  // namespace corvetail::app
