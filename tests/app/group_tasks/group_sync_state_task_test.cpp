/*
 * Runs the task that turns changes in a shared sync tracker into "group-sync-state" events, on a
 * clock moved by hand. A test changes the tracker, then polls the task or advances the clock, and
 * reads the emitted payloads back as JSON. A change therefore shows in the events only after the
 * task has run again. Some tests skip the task and use the tracker's own interface:
 * take_due_group_states hands out the states that are due together with a generation, and
 * changed_since compares that generation or registers a waker.
 */
#include "app/group_tasks/group_sync_state_task.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "p2p/core/counting_waker.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::EmittedEvents;
using testing::TaskDriver;

// The tracker, the clock and the event list are shared between the test and the running task. The
// task keeps the tracker it was started with, so a test that replaces tracker_ must do so before
// calling start().
class GroupSyncStateTaskTest : public ::testing::Test {
 protected:
  TaskDriver start() {
    return TaskDriver(timers_, p2p::boxed(run_group_sync_events(timers_, tracker_, emitted_.emitter())));
  }
  /// The payloads emitted so far, as JSON, after checking every event's name.
  std::vector<nlohmann::json> payloads() const {
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : emitted_.events) {
      // This is EXPECT rather than ASSERT because a fatal assertion needs a function that returns
      // void.
      EXPECT_EQ(name, "group-sync-state");
      out.push_back(nlohmann::json::parse(payload));
    }
    return out;
  }
  core::SyncInstant now() const { return timers_->now(); }

  std::shared_ptr<p2p::ManualTimerSource> timers_ = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<SharedSyncTracker> tracker_ = std::make_shared<SharedSyncTracker>();
  EmittedEvents emitted_;
  p2p::PeerId sibling_ = p2p::PeerId::random();
};

TEST_F(GroupSyncStateTaskTest, AnEmptyTrackerSendsNothingAndTheTaskSleepsUntilWoken) {
  auto feed = start();
  feed.advance(1h, 1min);
  EXPECT_TRUE(emitted_.events.empty());

  // With the third argument true the group settles at once by its count, as the table in the next
  // test shows: 0 gives "empty" and a larger count gives "synced".
  tracker_->update([&](core::GroupSyncTracker& tracker) { tracker.begin_sync("g", 4, true, now()); });
  feed.poll();
  EXPECT_EQ(emitted_.events.size(), 1u);
}

// Each state reaches the interface with its counters; the payload's members keep their order.
TEST_F(GroupSyncStateTaskTest, EveryStateIsSentWithItsCounters) {
  // make brings a new tracker into the wanted condition; the remaining fields are what the single
  // payload must then say.
  struct Case {
    const char* name;
    std::function<void(core::GroupSyncTracker&, core::SyncInstant, const p2p::PeerId&)> make;
    const char* state;
    std::uint32_t messages;
    std::uint32_t asked;
    std::uint32_t answered;
    bool filling;
  };
  // In the first case one request is out and unanswered, so 1 asked and 0 answered stays
  // "syncing". In the second the reply names a total of 9 and 9 are held, hence "synced". In the
  // last, 5,000,000,000 doesn't fit in 32 bits and is sent as 4,294,967,295.
  const std::vector<Case> cases = {
      {"syncing while a sibling still answers",
       [](auto& t, auto at, const auto& peer) {
         t.peer_connected(peer);
         t.begin_sync("g", 3, false, at);
         t.request_sent("g", peer, false, at);
       },
       "syncing", 3, 1, 0, false},
      {"synced from the sibling's total",
       [](auto& t, auto at, const auto& peer) {
         t.peer_connected(peer);
         t.begin_sync("g", 9, false, at);
         t.request_sent("g", peer, false, at);
         t.reply_received("g", peer, 0, 9, 9, at);
       },
       "synced", 9, 1, 1, false},
      {"empty on its own", [](auto& t, auto at, const auto&) { t.begin_sync("g", 0, true, at); }, "empty", 0, 0, 0,
       false},
      {"a fill runs", [](auto& t, auto at, const auto&) { t.set_filling("g", true, at); }, "syncing", 0, 0, 0, true},
      {"a count beyond 32 bits is cut to the largest",
       [](auto& t, auto at, const auto&) { t.begin_sync("g", 5'000'000'000ull, true, at); }, "synced", 4294967295u, 0,
       0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use group "g", so a tracker carried over would mix in the counters of the case
    // before. It is replaced ahead of start(), which hands it to the task.
    tracker_ = std::make_shared<SharedSyncTracker>();
    emitted_.events.clear();
    auto feed = start();
    tracker_->update([&](core::GroupSyncTracker& tracker) { c.make(tracker, now(), sibling_); });
    feed.poll();
    auto sent = payloads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["group_id"], "g");
    EXPECT_EQ(sent[0]["state"], c.state);
    EXPECT_EQ(sent[0]["messages"], c.messages);
    EXPECT_EQ(sent[0]["sources_asked"], c.asked);
    EXPECT_EQ(sent[0]["sources_answered"], c.answered);
    EXPECT_EQ(sent[0]["filling"], c.filling);
    // The order is checked on the raw text because parsing loses it: nlohmann::json keeps object
    // members sorted by key.
    const auto order = emitted_.events[0].second;
    EXPECT_LT(order.find("\"group_id\""), order.find("\"state\""));
    EXPECT_LT(order.find("\"state\""), order.find("\"messages\""));
    EXPECT_LT(order.find("\"messages\""), order.find("\"sources_asked\""));
    EXPECT_LT(order.find("\"sources_asked\""), order.find("\"sources_answered\""));
    EXPECT_LT(order.find("\"sources_answered\""), order.find("\"filling\""));
    EXPECT_LT(order.find("\"filling\""), order.find("\"rev\""));
  }
}

// Nobody to ask: the group turns unreachable 15 s after its sync began, with no change to the
// tracker in between; the task must wake at that moment by itself.
TEST_F(GroupSyncStateTaskTest, AGroupFallingDueIsSentWhenItsTimeComes) {
  auto feed = start();
  tracker_->update([&](core::GroupSyncTracker& tracker) { tracker.begin_sync("g", 2, false, now()); });
  feed.poll();
  // After 14 s the only event is still the first one; the fifteenth second, advanced below, brings
  // the second with no tracker update in between.
  feed.advance(14s, 1s);
  ASSERT_EQ(payloads().size(), 1u);
  EXPECT_EQ(payloads()[0]["state"], "syncing");

  feed.advance(1s, 1s);
  auto sent = payloads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["state"], "unreachable");
  EXPECT_EQ(sent[1]["messages"], 2);
  // rev grows between two payloads of the same group.
  EXPECT_GT(sent[1]["rev"].get<std::uint32_t>(), sent[0]["rev"].get<std::uint32_t>());

  feed.advance(1h, 1min);
  EXPECT_EQ(emitted_.events.size(), 2u) << "nothing changes any more";
}

// What the interface says of a history nobody connected holds follows the connections of the
// peers that may hold it, as they happen: it goes the moment one connects, with no clock moved,
// and comes back the quiet period after the last one went. A peer identified again wakes nobody.
TEST_F(GroupSyncStateTaskTest, UnreachableFollowsThePeersThatMayHoldTheHistory) {
  auto feed = start();
  tracker_->update([&](core::GroupSyncTracker& tracker) { tracker.begin_sync("g", 2, false, now()); });
  feed.advance(15s, 1s);
  ASSERT_EQ(payloads().back()["state"], "unreachable");

  // No advance here: the poll alone must deliver the third event, after "syncing" and
  // "unreachable".
  tracker_->note_sync_peer(sibling_, true, now());
  feed.poll();
  ASSERT_EQ(payloads().size(), 3u);
  EXPECT_EQ(payloads().back()["state"], "syncing");
  p2p::CountingWaker waker;
  // Taking the due states removes them from what the task would send, which is harmless here as
  // the poll above already sent them. The generation is then current, so changed_since returns
  // false and leaves the waker registered for the two checks that follow.
  const auto generation = take_due_group_states(*tracker_, *timers_).generation;
  EXPECT_FALSE(tracker_->changed_since(generation, waker.context()));
  tracker_->note_sync_peer(sibling_, true, now());
  EXPECT_EQ(waker.count(), 0) << "identified again";
  tracker_->note_sync_peer(p2p::PeerId::random(), false, now());
  EXPECT_EQ(waker.count(), 0) << "a peer never counted goes";

  // The quiet period is counted anew from this disconnection: nothing after 14 s, "unreachable" at
  // 15 s as the fourth event.
  tracker_->note_sync_peer(sibling_, false, now());
  feed.advance(14s, 1s);
  EXPECT_EQ(payloads().size(), 3u);
  feed.advance(1s, 1s);
  ASSERT_EQ(payloads().size(), 4u);
  EXPECT_EQ(payloads().back()["state"], "unreachable");
}

// The interface hears only of visible changes: a request that changes no state sends nothing.
TEST_F(GroupSyncStateTaskTest, AnUpdateThatChangesNoStateSendsNothing) {
  auto feed = start();
  tracker_->update([&](core::GroupSyncTracker& tracker) {
    tracker.peer_connected(sibling_);
    tracker.begin_sync("g", 1, false, now());
  });
  feed.poll();
  // The group was already "syncing" with the sibling connected, and being asked leaves it so; the
  // count stays at the one event from the first poll.
  tracker_->note_source_event("g", sibling_, {core::SourceEvent::Kind::Asked}, now());
  feed.poll();
  EXPECT_EQ(emitted_.events.size(), 1u);
}

TEST_F(GroupSyncStateTaskTest, AGroupChangedWhileEmittingIsSentInTheNextPass) {
  tracker_->update([&](core::GroupSyncTracker& tracker) { tracker.begin_sync("a", 1, true, now()); });
  bool changed_once = false;
  auto emit = [&](std::string_view name, const std::string& payload) {
    emitted_.events.emplace_back(name, payload);
    // The flag limits the change to the first emission. It is made from inside the callback, while
    // the state of "a" is being delivered, and the same single poll must still send "b".
    if (!changed_once) {
      changed_once = true;
      tracker_->set_sync_phase("b", 1, now());
    }
  };
  // emit and changed_once are used by reference while the task runs, so they are declared before
  // feed and outlive it.
  TaskDriver feed(timers_, p2p::boxed(run_group_sync_events(timers_, tracker_, emit)));
  feed.poll();
  auto sent = payloads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["group_id"], "a");
  EXPECT_EQ(sent[1]["group_id"], "b");
  EXPECT_EQ(sent[1]["filling"], true);
}

TEST_F(GroupSyncStateTaskTest, ListenersAreWokenByChangesOnly) {
  p2p::CountingWaker waker;
  const auto cx = waker.context();
  // Even on an empty tracker this yields a generation to compare later changes against.
  const auto due = take_due_group_states(*tracker_, *timers_);
  EXPECT_FALSE(tracker_->changed_since(due.generation, cx));
  EXPECT_FALSE(tracker_->changed_since(due.generation, cx)) << "registering twice wakes once";
  tracker_->note_message_count("not-followed", 5);
  EXPECT_EQ(waker.count(), 0) << "a count for a group nobody follows changes nothing";
  tracker_->set_sync_phase("g", 1, now());
  EXPECT_EQ(waker.count(), 1);
  EXPECT_TRUE(tracker_->changed_since(due.generation, cx));
  // The call above returned true and so left no waker registered; this second change therefore
  // leaves the count at 1.
  tracker_->set_sync_phase("g", 0, now());
  EXPECT_EQ(waker.count(), 1) << "a woken listener registers again to hear of the next change";
}

TEST_F(GroupSyncStateTaskTest, ReadingDueStatesOnceTakesThem) {
  tracker_->set_sync_phase("g", 1, now());
  // One call returns both the states to send now and the next moment at which a state changes by
  // time alone, here 15 s ahead. A second call at the same clock time finds no states left.
  auto first = take_due_group_states(*tracker_, *timers_);
  ASSERT_EQ(first.states.size(), 1u);
  EXPECT_EQ(first.next_due, now() + 15s) << "nobody to ask: the group falls due after the quiet period";
  EXPECT_TRUE(take_due_group_states(*tracker_, *timers_).states.empty());
}

}  // namespace
}  // namespace corvetail::app
