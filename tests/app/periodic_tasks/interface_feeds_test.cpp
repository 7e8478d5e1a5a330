/*
 * Drives the two feeds that tell the interface about changes, with a manual clock and a recorder
 * in place of the real event channel. Other code leaves its news in shared state, a raised flag or
 * a map of counts, and sends nothing itself. On each tick the feed takes that state, resets it and
 * emits one event, or stays silent when there is nothing new. The flag or the batch must therefore
 * be filled before the clock reaches the tick that should report it.
 */
#include "app/periodic_tasks/interface_feeds.hpp"

#include <gtest/gtest.h>

#include "tests/app/task_driver.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::EmittedEvents;
using testing::TaskDriver;
using Events = std::vector<std::pair<std::string, std::string>>;

TEST(PeersChangedFeedTest, ManyChangesBetweenTicksGiveOneEventWithTheLastCount) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto dirty = std::make_shared<std::atomic<bool>>(false);
  std::size_t peers = 3;
  EmittedEvents emitted;
  TaskDriver feed(timers, p2p::boxed(peers_changed_feed(timers, dirty, [&] { return peers; }, emitted.emitter())));
  EXPECT_TRUE(emitted.events.empty()) << "the first tick is at once, and the flag is down";

  for (int connection = 0; connection < 10; ++connection) {
    ++peers;
    dirty->store(true);
  }
  // The period is 2 s, so nothing is sent at 1.9 s. At 2 s ten changes give one event, with the
  // count read at that moment: 3 + 10 = 13.
  feed.advance(1900ms);
  EXPECT_TRUE(emitted.events.empty());
  feed.advance(100ms);
  EXPECT_EQ(emitted.events, (Events{{"peers-changed", "13"}}));
  EXPECT_FALSE(dirty->load());

  peers = 1;  // the table changed size but nobody raised the flag
  feed.advance(10s);
  EXPECT_EQ(emitted.events.size(), 1u);
}

TEST(PeersChangedFeedTest, ALateTickPushesTheNextOnesBackInsteadOfBursting) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto dirty = std::make_shared<std::atomic<bool>>(false);
  EmittedEvents emitted;
  int counted = 0;
  // Counts how often the feed asks for the number of peers, which it does on a tick that finds the
  // flag raised; the 0u is just the value returned.
  TaskDriver feed(timers, p2p::boxed(peers_changed_feed(timers, dirty, [&] { return ++counted, 0u; },
                                                        emitted.emitter())));
  dirty->store(true);
  // Moves the clock without polling the feed, so the ticks at 2, 4 and 6 s are all missed and a
  // single late one runs at 7 s. The next is due at 9 s, a full period later, and not at 8 s as on
  // the old schedule.
  timers->advance(7s);  // the runtime was stuck through three periods
  feed.poll();
  EXPECT_EQ(counted, 1);
  dirty->store(true);
  feed.poll();
  feed.advance(1900ms);
  EXPECT_EQ(counted, 1) << "no tick owed for the missed periods";
  feed.advance(100ms);
  EXPECT_EQ(counted, 2);
}

TEST(AttestationsBatchFeedTest, EachSecondDrainsTheBatchAndAnEmptyOneSendsNothing) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto batch = std::make_shared<AttestationBatch>();
  EmittedEvents emitted;
  TaskDriver feed(timers, p2p::boxed(attestations_batch_feed(timers, batch, emitted.emitter())));
  {
    // The mutex guards counts wherever the batch is shared; the scope releases it before the feed
    // is polled, which needs the batch itself.
    std::lock_guard lock(batch->mutex);
    batch->counts["cid-a"] = 1;
    batch->counts["cid-a"] = 2;  // a second peer attested the same content
    batch->counts["cid-b"] = 1;
  }
  feed.advance(1s);
  EXPECT_EQ(emitted.events, (Events{{"attestations-batch", R"({"cid-a":2,"cid-b":1})"}}));
  EXPECT_TRUE(batch->counts.empty());
  // Five more ticks find the batch empty, and none of them sends an empty object.
  feed.advance(5s);
  EXPECT_EQ(emitted.events.size(), 1u);
}

}  // namespace
}  // namespace corvetail::app
