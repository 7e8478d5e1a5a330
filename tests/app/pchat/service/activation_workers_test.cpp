// The activation worker and the preview dispatcher on the hand-driven clock: previews go
// first and a group waits at most 120 s behind them, activations and preview starts are
// spaced, failed previews wait 2, 30 and then 300 s unless a Nerve node arrives, and a failure
// escaping an activation or a preview is logged without ending its loop.
#include "app/pchat/service/activation_workers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "app/pchat/links/activation_wait.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/oneshot.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

// A step that ends on its first poll, so the hand-over adds no waiting of its own to the times
// checked here.
p2p::BoxFuture<void> at_once() {
  return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
}

// Holds the queues and clock that the worker and the test share, so a test can queue groups and
// previews while the worker runs. The callbacks capture the fixture, so a worker must not outlive
// it; the drivers are locals of the test bodies for that reason.
struct WorkerFixture : ::testing::Test {
  ActivationWorkerParts parts() {
    // The flags are read at each call and not copied, so a test can change them under a running
    // worker.
    RelayHandOverParts relays{at_once, [this] { return nerve_connected; }, [this] { return relays_known; }, timers};
    // The id is recorded before the throw, so a failed activation is visible in the list too. The
    // result says whether the group was activated: "foreign" gives false, which the worker must
    // not follow with a pause.
    return ActivationWorkerParts{groups, previews, timers, std::move(relays), [this](const std::string& id) {
                                   activated.push_back(id);
                                   if (id == "broken") throw std::runtime_error("roto");
                                   return id != "foreign";
                                 }};
  }
  bool nerve_connected = false;
  bool relays_known = false;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<ActivationQueue> groups = std::make_shared<ActivationQueue>();
  std::shared_ptr<HistPreviewQueue> previews = std::make_shared<HistPreviewQueue>();
  std::vector<std::string> activated;
  p2p::testing::LogCapture log;
};

TEST_F(WorkerFixture, AGroupIsActivatedOnceAtOnceAndAnActivationThatActivatedIsFollowedByThePause) {
  TaskDriver worker(timers, p2p::boxed(run_activation_worker(parts())));
  EXPECT_TRUE(groups->queue_group_activation("g1", timers->now()));
  EXPECT_FALSE(groups->queue_group_activation("g1", timers->now())) << "already waiting";
  EXPECT_TRUE(groups->queue_group_activation("foreign", timers->now()));
  EXPECT_TRUE(groups->queue_group_activation("g2", timers->now()));
  // One poll activates g1 and then stops in the pause, although two more groups are waiting.
  worker.poll();
  EXPECT_EQ(activated, std::vector<std::string>{"g1"});
  worker.advance(299ms, 1ms);
  EXPECT_EQ(activated.size(), 1u) << "300 ms after an activation that activated";
  worker.advance(1ms, 1ms);
  // Both run in the same step at 300 ms: "foreign" gives false, so the worker goes straight on to
  // g2.
  EXPECT_EQ(activated, (std::vector<std::string>{"g1", "foreign", "g2"})) << "one that did not: no pause";
  EXPECT_TRUE(groups->queue_group_activation("g1", timers->now())) << "popped: may wait again";
}

TEST_F(WorkerFixture, AGroupWaitsBehindReadyPreviewsForAtMost120SecondsFromItsQueuing) {
  // Nobody takes this preview in the first part, so it stays ready and keeps holding groups back.
  ASSERT_TRUE(previews->queue_history_preview("chat", 0));
  TaskDriver worker(timers, p2p::boxed(run_activation_worker(parts())));
  // Lets 30 s pass before the group is queued, to show where its 120 s begin. The group goes at 30
  // + 120 = 150 s of worker time; counted from the worker's start it would have gone at 120 s.
  worker.advance(30s, 1s);
  ASSERT_TRUE(groups->queue_group_activation("g1", timers->now()));
  worker.advance(119s, 1s);
  EXPECT_TRUE(activated.empty()) << "the preview stays ready";
  worker.advance(1s, 1s);
  EXPECT_EQ(activated, std::vector<std::string>{"g1"});
  EXPECT_EQ(log.lines_with("[ACCT] el grupo g1 lleva 120 s o más en la cola: se activa aunque haya vistas previas listas")
                .size(),
            1u);

  // The same preview holds this group back too, with a fresh 120 s of its own: g1 going past it
  // did not lift the rule.
  ASSERT_TRUE(groups->queue_group_activation("g2", timers->now()));
  worker.advance(5s, 1s);
  EXPECT_EQ(activated.size(), 1u);
  // Taking the preview moves it from ready to running, so none is ready any more. The clock does
  // not move before the poll, so only a wake-up from the preview queue can explain that g2 goes.
  ASSERT_TRUE(previews->take_history_preview(timers->now(), 2));
  worker.poll();
  EXPECT_EQ(activated, (std::vector<std::string>{"g1", "g2"})) << "the preview that started woke the worker";
  // Still the single line from g1: g2 went the ordinary way, well before its limit.
  EXPECT_EQ(log.lines_with("lleva 120 s").size(), 1u);
}

TEST_F(WorkerFixture, AFailureInsideAnActivationIsLoggedAndTheWorkerGoesOnWithoutPause) {
  TaskDriver worker(timers, p2p::boxed(run_activation_worker(parts())));
  ASSERT_TRUE(groups->queue_group_activation("broken", timers->now()));
  ASSERT_TRUE(groups->queue_group_activation("g1", timers->now()));
  // Both groups go in one poll. A throw counts like an activation that did not activate, so no 300
  // ms follow it.
  worker.poll();
  EXPECT_EQ(activated, (std::vector<std::string>{"broken", "g1"}));
  EXPECT_EQ(log.lines_with("error [ACCT] pánico al activar el grupo broken: roto; el trabajador sigue").size(), 1u);
}

TEST_F(WorkerFixture, WithANerveConnectedAGroupWaitsUntilTheRelayMemoryNamesANode) {
  nerve_connected = true;
  TaskDriver worker(timers, p2p::boxed(run_activation_worker(parts())));
  ASSERT_TRUE(groups->queue_group_activation("g1", timers->now()));
  worker.poll();
  // Tries come every 2 s, so one falls exactly on the 10 s reached here. That makes the next one
  // due at 12 s: 1,500 ms later there is still nothing, and the following 500 ms reach it.
  worker.advance(10s, 500ms);
  EXPECT_TRUE(activated.empty()) << "its registration would have nowhere to go";
  relays_known = true;
  worker.advance(1500ms, 500ms);
  EXPECT_TRUE(activated.empty()) << "the next try comes 2 s after the last";
  worker.advance(500ms, 500ms);
  EXPECT_EQ(activated, std::vector<std::string>{"g1"});

  // The memory is emptied again, so only the missing Nerve node can let g2 through. The 300 ms
  // below are just the pause after g1.
  relays_known = false;
  nerve_connected = false;
  ASSERT_TRUE(groups->queue_group_activation("g2", timers->now()));
  worker.advance(300ms, 100ms);
  EXPECT_EQ(activated, (std::vector<std::string>{"g1", "g2"})) << "no Nerve node: nothing to wait for";
}

TEST(HistPreviewQueueTest, TheHighestCursorStartsFirstThenTheOldestAndAtMostTheLimitRun) {
  HistPreviewQueue queue;
  const p2p::Instant now{};
  // Sequence numbers follow the order of queuing, from 1: a is 1, b is 2, c is 3. Between the
  // equal cursors of b and c the lower number wins.
  ASSERT_TRUE(queue.queue_history_preview("a", 5));
  ASSERT_TRUE(queue.queue_history_preview("b", 9));
  ASSERT_TRUE(queue.queue_history_preview("c", 9));
  // The refused call does not change the entry either: with cursor 1 in place of 9, b would come
  // last and not first below.
  EXPECT_FALSE(queue.queue_history_preview("b", 1)) << "ready";
  auto first = queue.take_history_preview(now, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "b");
  EXPECT_EQ(first->sequence, 2u);
  // The second argument is the number of previews allowed to run. With b running and a limit of 1
  // nothing is given out, though a and c are ready.
  EXPECT_FALSE(queue.take_history_preview(now, 1)) << "metered: one at a time";
  EXPECT_FALSE(queue.queue_history_preview("b", 1)) << "running";
  auto second = queue.take_history_preview(now, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "c");
  EXPECT_FALSE(queue.take_history_preview(now, 2)) << "unmetered: two";
  // Here a is ready but both places are taken, so no retry time is due; the queue asks to be
  // looked at again after 2 s.
  EXPECT_EQ(queue.next_dispatch_look(now), now + 2s) << "held back by the limit";
  // False as second argument means no retry: the entry leaves the queue for good, and its id is
  // free again. One preview, c, is still running.
  queue.finish_history_preview(*first, false, now);
  EXPECT_EQ(queue.running(), 1u);
  EXPECT_TRUE(queue.queue_history_preview("b", 1)) << "settled: may be queued again";
}

TEST(HistPreviewQueueTest, AFailedPreviewWaits2Then30Then300SecondsUnlessANerveArrivedMeanwhile) {
  p2p::testing::LogCapture log;
  HistPreviewQueue queue;
  p2p::Instant now{};
  ASSERT_TRUE(queue.queue_history_preview("a", 0));
  // The wait grows with each failure and then stays at 300 s, which is why the last value comes
  // twice.
  for (const auto wait : {2s, 30s, 300s, 300s}) {
    auto entry = queue.take_history_preview(now, 2);
    ASSERT_TRUE(entry);
    // True asks for a retry: the entry goes to waiting, where its id still blocks a second
    // queuing.
    queue.finish_history_preview(*entry, true, now);
    EXPECT_FALSE(queue.queue_history_preview("a", 0)) << "waiting";
    EXPECT_EQ(queue.next_dispatch_look(now), now + wait);
    // One millisecond before the due time nothing is given out, even with no preview running; the
    // take at the top of the next round comes exactly on it.
    EXPECT_FALSE(queue.take_history_preview(now + wait - 1ms, 2));
    now += wait;
  }
  auto during = queue.take_history_preview(now, 2);
  ASSERT_TRUE(during);
  // Four failed rounds came before this take; the count travels with the entry.
  EXPECT_EQ(during->attempts, 4u);
  // The argument is the running total of arrivals. A new total gives true even when no preview was
  // waiting, but the log line is written only when some are moved.
  EXPECT_TRUE(queue.release_waiting_previews(1)) << "a Nerve node connected while it ran";
  EXPECT_TRUE(log.lines_with("se conectó un nerve").empty()) << "nothing was waiting";
  // The arrival came while this preview ran, so its failure may date from before the node was
  // there. It goes back to ready and skips the 300 s that a fifth failure would otherwise cost.
  queue.finish_history_preview(*during, true, now);
  EXPECT_EQ(queue.ready_count(), 1u) << "ready again at once";

  for (const std::string id : {"b", "c"}) ASSERT_TRUE(queue.queue_history_preview(id, 0));
  // Takes and fails a, b and c in turn. No node arrived since each was taken, so all three go to
  // waiting.
  for (int i = 0; i < 3; ++i) {
    auto entry = queue.take_history_preview(now, 3);
    ASSERT_TRUE(entry);
    queue.finish_history_preview(*entry, true, now);
  }
  EXPECT_EQ(queue.ready_count(), 0u);
  // The total 1 was already handled, so it releases nothing. Only a higher total does, and it
  // frees all three before their waits are over.
  EXPECT_FALSE(queue.release_waiting_previews(1)) << "the value seen last";
  EXPECT_TRUE(queue.release_waiting_previews(2));
  EXPECT_EQ(queue.ready_count(), 3u);
  EXPECT_EQ(log.lines_with("debug [HIST] se conectó un nerve: 3 vista(s) previa(s) que esperaban su reintento pasan a "
                           "listas")
                .size(),
            1u);
}

// Here the test decides when a preview ends: each start leaves a sender in answers, and the
// spawned tasks are kept so that the test can poll them.
struct DispatcherFixture : ::testing::Test {
  PreviewDispatcherParts parts() {
    // The network kind is asked again while the dispatcher runs, so a test can change it midway.
    return PreviewDispatcherParts{previews, timers, nerves, [this] { return unmetered; },
                                  [this](const PreviewEntry& entry) -> p2p::BoxFuture<bool> {
                                    started.push_back(entry.id);
                                    // Fails in the call itself, before any future exists, while
                                    // "late" returns a future that throws when polled. The
                                    // dispatcher has to catch both.
                                    if (entry.id == "broken") throw std::runtime_error("roto");
                                    if (entry.id == "late") {
                                      return p2p::make_future<bool>([](p2p::Context&) -> p2p::Poll<bool> {
                                        throw std::runtime_error("tarde");
                                      });
                                    }
                                    // The sender goes to the test and the receiver into the
                                    // future, which stays pending until answer() sends.
                                    auto [answer, answered] = p2p::oneshot<bool>();
                                    answers[entry.id].push_back(std::move(answer));
                                    return p2p::make_future<bool>(
                                        [answered = std::move(answered)](p2p::Context& cx) mutable -> p2p::Poll<bool> {
                                          auto got = answered.poll(cx);
                                          if (got.is_pending()) return p2p::pending;
                                          // An empty result, from a sender dropped without an
                                          // answer, counts as a failure to be retried.
                                          return got.take().value_or(true);
                                        });
                                  },
                                  [this](p2p::BoxFuture<void> task) { tasks.emplace_back(timers, std::move(task)); }};
  }
  // Ends the oldest unanswered run of this preview, then polls the spawned tasks so that the
  // result reaches the queue. The dispatcher is not polled here; the tests do that themselves.
  void answer(const std::string& id, bool retry) {
    auto& waiting = answers[id];
    ASSERT_FALSE(waiting.empty());
    (void)waiting.front().send(retry);
    // A sender serves once. A retry of the same preview pushes a new one, so the used one must go
    // first.
    waiting.erase(waiting.begin());
    for (auto& task : tasks) task.poll();
  }
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<HistPreviewQueue> previews = std::make_shared<HistPreviewQueue>();
  std::shared_ptr<NerveRegistry> nerves = std::make_shared<NerveRegistry>();
  bool unmetered = true;
  std::vector<std::string> started;
  std::map<std::string, std::vector<p2p::OneshotSender<bool>>> answers;
  // A deque adds a driver without moving those already in it.
  std::deque<TaskDriver> tasks;
  p2p::testing::LogCapture log;
};

TEST_F(DispatcherFixture, PreviewsStartSpacedTwoAtATimeAndOneOnAMeteredNetwork) {
  for (const std::string id : {"a", "b", "c"}) ASSERT_TRUE(previews->queue_history_preview(id, 0));
  TaskDriver dispatcher(timers, p2p::boxed(run_preview_dispatcher(parts())));
  // Creating the driver already polls the task once, so the first preview has started before the
  // clock moves.
  EXPECT_EQ(started, std::vector<std::string>{"a"});
  dispatcher.advance(299ms, 1ms);
  EXPECT_EQ(started.size(), 1u) << "300 ms after a start";
  dispatcher.advance(1ms, 1ms);
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b"}));
  // Far beyond the 300 ms spacing, so it is the limit of two that keeps c back and not the pause
  // between starts.
  dispatcher.advance(5s, 100ms);
  EXPECT_EQ(started.size(), 2u) << "unmetered: two at a time";
  answer("a", false);
  dispatcher.poll();
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c"})) << "a preview that ended makes room at once";

  // The limit drops to 1 while b and c run. When b ends, c alone fills it, so d has to wait for c
  // as well.
  unmetered = false;
  ASSERT_TRUE(previews->queue_history_preview("d", 0));
  answer("b", false);
  dispatcher.advance(5s, 100ms);
  EXPECT_EQ(started.size(), 3u) << "metered: one at a time, and c runs";
  answer("c", false);
  dispatcher.poll();
  EXPECT_EQ(started.back(), "d");
}

TEST_F(DispatcherFixture, AFailedPreviewIsRetriedAfterItsWaitOrAtOnceWhenANerveArrives) {
  ASSERT_TRUE(previews->queue_history_preview("a", 0));
  TaskDriver dispatcher(timers, p2p::boxed(run_preview_dispatcher(parts())));
  // True is the answer of a failed preview. It fails at time 0, so the retry is due at 2,000 ms:
  // 1,900 ms show nothing, the next 100 ms start it.
  answer("a", true);
  dispatcher.advance(1900ms, 100ms);
  EXPECT_EQ(started.size(), 1u);
  dispatcher.advance(100ms, 100ms);
  EXPECT_EQ(started.size(), 2u) << "2 s after the first failure";
  answer("a", true);
  dispatcher.advance(10s, 1s);
  EXPECT_EQ(started.size(), 2u) << "30 s after the second";
  // Only 10 of the 30 s have passed. The registry counts the arrival and wakes the dispatcher,
  // which releases the waiting preview without any movement of the clock.
  EXPECT_TRUE(nerves->add(p2p::PeerId::random()));
  dispatcher.poll();
  EXPECT_EQ(started.size(), 3u) << "a Nerve node arrived";
  EXPECT_EQ(log.lines_with("se conectó un nerve: 1 vista(s) previa(s)").size(), 1u);
}

TEST_F(DispatcherFixture, AFailureEscapingAPreviewIsLoggedAndRetried) {
  // The higher cursor makes "broken" start first; "late" follows after the 300 ms between starts.
  ASSERT_TRUE(previews->queue_history_preview("broken", 1));
  ASSERT_TRUE(previews->queue_history_preview("late", 0));
  TaskDriver dispatcher(timers, p2p::boxed(run_preview_dispatcher(parts())));
  dispatcher.advance(300ms, 100ms);
  // Even the preview whose start threw has a task of its own, and both tasks end normally: the
  // failure does not leave them.
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_TRUE(tasks[0].done());
  EXPECT_TRUE(tasks[1].done());
  EXPECT_EQ(log.lines_with("error [HIST] pánico en la vista previa del chat broken: roto; se reintenta").size(), 1u);
  EXPECT_EQ(log.lines_with("error [HIST] pánico en la vista previa del chat late: tarde; se reintenta").size(), 1u)
      << "failing while it runs";
  // The first failed at 0 and is due at 2,000 ms, the second failed at 300 ms and is due at 2,300
  // ms. The clock stops at exactly 2,300 ms, enough for one retry of each.
  dispatcher.advance(2s, 100ms);
  EXPECT_EQ(started, (std::vector<std::string>{"broken", "late", "broken", "late"})) << "retried like failed ones";
}

TEST(NerveRegistryTest, OnlyANodeNotRegisteredCountsAsAnArrival) {
  NerveRegistry registry;
  const auto nerve = p2p::PeerId::random();
  // Marks the position before any arrival. The wait at the end must be ready at once because of
  // what came after this mark, so an arrival between subscribing and waiting is not lost.
  auto seen = registry.arrival_wakes().subscribe();
  EXPECT_TRUE(registry.add(nerve));
  EXPECT_FALSE(registry.add(nerve)) << "identified again";
  EXPECT_EQ(registry.arrivals(), 1u);
  // Removing forgets the node but not the count: the total only grows, which lets the preview
  // queue notice a new arrival by comparing totals.
  registry.remove(nerve);
  EXPECT_TRUE(registry.add(nerve)) << "back after its connection closed";
  EXPECT_EQ(registry.arrivals(), 2u);
  const auto announced = p2p::PeerId::random();
  // Registers the node like add() and gives true for a new one, but leaves the arrival count
  // alone.
  EXPECT_TRUE(registry.insert(announced));
  EXPECT_EQ(registry.arrivals(), 2u) << "an announcement is no arrival";
  p2p::CountingWaker waker;
  auto cx = waker.context();
  EXPECT_TRUE(registry.arrival_wakes().woken(seen)->poll(cx).is_ready());
}

TEST(ActivationWaitTest, PendingUntilASourceFiresAndEachReadySourceIsReportedOverManyPasses) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  SingleWake queue;
  SingleWake second;
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // Without a deadline only the two wake-ups can end the wait, so even 1,000 s leave it pending.
  auto idle = activation_wait(queue, second, timers, std::nullopt);
  timers->advance(1'000s);
  EXPECT_TRUE(idle->poll(cx).is_pending()) << "no deadline, no wake-up";
  second.notify();
  auto woke = idle->poll(cx);
  ASSERT_TRUE(woke.is_ready());
  EXPECT_EQ(*woke, ActivationWake::Second);

  std::map<ActivationWake, int> reported;
  // The queue's wake-up and a deadline equal to now are both ready in each pass, so the choice
  // between them is what is tested. A fixed order would leave one of the two counts at 0 and could
  // starve that source. No exact split is expected.
  for (int pass = 0; pass < 200; ++pass) {
    queue.notify();
    auto both = activation_wait(queue, second, timers, timers->now());
    auto got = both->poll(cx);
    ASSERT_TRUE(got.is_ready());
    ++reported[*got];
  }
  EXPECT_GT(reported[ActivationWake::Queue], 0);
  EXPECT_GT(reported[ActivationWake::Deadline], 0);
  // The wake-up given to the second source was used up by the first wait and not given again.
  EXPECT_EQ(reported[ActivationWake::Second], 0);
}

}  // namespace
}  // namespace corvetail::app::pchat
