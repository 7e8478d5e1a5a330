// The private chat's background tasks on the hand-driven clock: when each pass comes, that a
// failing pass is logged and its loop goes on, that the stop signal ends them, that a network
// change forgets the silent nodes, and that the loops start once.
#include "app/pchat/runtime/pchat_loops.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/pchat/runtime/pchat_runtime.hpp"
#include "core/store/settings.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

// Body the scripted node gives for a probe. Tests queue it ahead of the other replies because a
// pass probes a node before using it.
constexpr std::string_view kInbox = R"({"inbox":true,"status":"ok"})";

class PchatLoopsTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  // Counts by path over the recorded calls, so a test can tell probes from the requests that
  // follow them.
  std::size_t health_probes() const {
    std::size_t probes = 0;
    for (const auto& [node, request] : nodes.calls) probes += request.path == "/health" ? 1 : 0;
    return probes;
  }
  // Shared with the loops under test. Once fired it is not reset, so each test fires it last.
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  p2p::testing::LogCapture log;
};

TEST_F(PchatLoopsTest, TheStartUpMailboxPassComesAsSoonAsANodeIsKnownAndAfter20SecondsWithout) {
  nodes.answer("http://a", 200, std::string(kInbox));
  nodes.answer("http://a", 201);
  TaskDriver known(timers, p2p::boxed(run_startup_mailbox(service, stop)));
  known.advance(6s, 1s);
  EXPECT_EQ(health_probes(), 0u);
  // The node becomes known 6 s in, with no probe so far; the next one-second step must find it.
  env->relays = {"http://a"};
  EXPECT_TRUE(known.advance(1s, 1s)) << "one pass, then the task ends";
  EXPECT_EQ(health_probes(), 1u) << "the pass 7 s after the start";
  EXPECT_EQ(core::get_config(*store, "pchat:contacts").value(), "{}") << "then one contacts pass, which saved its list";

  // The second run counts from its own start, not from the clock's zero: the clock already stands
  // at 7 s, so its pass is due at 27 s.
  env->relays.clear();
  TaskDriver unknown(timers, p2p::boxed(run_startup_mailbox(service, stop)));
  unknown.advance(19s, 1s);
  EXPECT_TRUE(log.lines_with("no hay ningún nodo vivo").empty());
  EXPECT_TRUE(unknown.advance(1s, 1s));
  EXPECT_EQ(log.lines_with("no hay ningún nodo vivo").size(), 1u) << "its pass 20 s after the start";
}

TEST_F(PchatLoopsTest, TheDeliveryRecordLoopPublishesAfter300SecondsAndEveryHalfHourAndOutlivesAFailingPass) {
  env->relays = {"http://a"};
  int failures = 1;
  // Throws on the first call only: failures goes from 1 to 0 there, and later calls find it at 0
  // or below.
  env->before_relays = [&] {
    if (failures-- > 0) throw std::runtime_error("roto");
  };
  // One probe reply and one record reply for each of two passes. The second pass probes but does
  // not publish, so the last 201 stays unused.
  for (int i = 0; i < 2; ++i) {
    nodes.answer("http://a", 200, std::string(kInbox));
    nodes.answer("http://a", 201);
  }
  TaskDriver loop(timers, p2p::boxed(run_delivery_record_loop(service, stop)));
  loop.advance(299s, 1s);
  EXPECT_TRUE(nodes.calls.empty());
  loop.advance(1s, 1s);
  // The throw comes while the pass asks for its relays, before any request, which is why the call
  // list is still empty after the log line.
  EXPECT_EQ(log.lines_with("[PCHAT] pánico en la tarea «registro de entrega»: roto; la tarea sigue").size(), 1u);
  EXPECT_TRUE(nodes.calls.empty());
  // A failing pass gets no early retry. It ran at 300 s, so the next is due at 300 + 1,800 = 2,100
  // s; this step stops at 2,099 s.
  loop.advance(1'799s, 1s);
  EXPECT_TRUE(nodes.calls.empty()) << "the next pass after the whole pause";
  loop.advance(1s, 1s);
  ASSERT_EQ(nodes.calls.size(), 2u) << "probe, then the record";
  EXPECT_EQ(nodes.calls[1].second.method, NodeMethod::Put);

  // The service's own time is moved by hand along with the timers. Otherwise the record would look
  // freshly published, and the skipped publication would prove nothing about its age after 1,800
  // s.
  env->now += 1'800;
  loop.advance(1'800s, 10s);
  EXPECT_EQ(health_probes(), 2u);
  // Two calls from the first good pass plus one probe now: the pass ran, but sent no second
  // record.
  EXPECT_EQ(nodes.calls.size(), 3u) << "published 1,800 s ago with the same node: not again";
  stop->fire();
  EXPECT_TRUE(loop.poll()) << "the stop signal ends the loop in its pause";
}

TEST_F(PchatLoopsTest, TheContactsLoopRunsAfter60SecondsThenEvery600OrAtOnceWhenWoken) {
  offer_inboxes({"http://a"});
  // A pass is recognised by what it saves: with no contacts it writes "{}". Calling unread() puts
  // "x" there first, so that finding "{}" again proves a new pass and not the trace of an earlier
  // one.
  const auto passes_so_far = [&] { return core::get_config(*store, "pchat:contacts").value() == "{}"; };
  const auto unread = [&] { ASSERT_TRUE(core::set_config(*store, "pchat:contacts", "x")); };
  unread();
  TaskDriver loop(timers, p2p::boxed(run_contacts_loop(service, stop)));
  loop.advance(59s, 1s);
  EXPECT_FALSE(passes_so_far());
  loop.advance(1s, 1s);
  EXPECT_TRUE(passes_so_far()) << "the first pass after 60 s saves its list";
  unread();
  loop.advance(599s, 1s);
  EXPECT_FALSE(passes_so_far());
  loop.advance(1s, 1s);
  EXPECT_TRUE(passes_so_far()) << "600 s later";
  unread();
  loop.advance(10s, 1s);
  // Only 10 s of the 600 s pause have gone and the clock is not moved again, so nothing but the
  // wake-up can end the pause here.
  service->contacts_wake().notify();
  loop.poll();
  EXPECT_TRUE(passes_so_far()) << "woken: at once";
  stop->fire();
  EXPECT_TRUE(loop.poll());
}

TEST_F(PchatLoopsTest, ANetworkChangeForgetsTheSilentNodesEachTime) {
  service->mark_node_down("http://a");
  service->mark_node_down("http://b");
  // This node answered, so it must survive the change: the log counts 2 nodes, not 3, and its
  // state is read back unchanged below.
  service->mark_node_inbox("http://c", true);
  TaskDriver watcher(timers, p2p::boxed(watch_network_changes(service, stop)));
  env->change_network();
  watcher.poll();
  EXPECT_EQ(log.lines_with("red nueva: se vuelven a probar 2 nodo(s)").size(), 1u);
  EXPECT_EQ(service->node_states({"http://a", "http://c"}),
            (std::vector<std::optional<NodeState>>{std::nullopt, NodeState{env->now, true, false, false}}));
  // The first change already forgot a and b, so the second finds only d. A count of 1 shows both
  // that the watcher goes round again and that forgotten nodes are not counted twice.
  service->mark_node_down("http://d");
  env->change_network();
  watcher.poll();
  EXPECT_EQ(log.lines_with("se vuelven a probar 1 nodo(s)").size(), 1u);
  stop->fire();
  EXPECT_TRUE(watcher.poll());
}

TEST_F(PchatLoopsTest, TheInboxIsPolledAfter3SecondsThen45SecondsAfterEachPassOrAtOnceWhenWoken) {
  nodes.answer("http://a", 200, std::string(kInbox));
  // More empty pages than the passes below read, so the script does not run out.
  for (int i = 0; i < 8; ++i) nodes.answer("http://a", 200, R"({"items":[]})");
  env->relays = {"http://a"};
  TaskDriver loop(timers, p2p::boxed(run_inbox_poll_loop(service, stop, nullptr)));
  loop.advance(2s, 1s);
  EXPECT_EQ(health_probes(), 0u);
  loop.advance(1s, 1s);
  EXPECT_EQ(health_probes(), 1u) << "the first pass 3 s after the start";

  // Each later pass reads the node's inbox again (its answer to the probe stays fresh).
  auto pages = [&] { return nodes.calls.size() - health_probes(); };
  // The checks compare with this baseline, so the test does not depend on how many inbox requests
  // the first pass makes.
  const auto after_first = pages();
  loop.advance(44s, 1s);
  EXPECT_EQ(pages(), after_first);
  loop.advance(1s, 1s);
  EXPECT_EQ(pages(), after_first + 1) << "45 s after the pass";

  for (int i = 0; i < 3; ++i) service->inbox_poll_wake().notify();
  loop.poll();
  EXPECT_EQ(pages(), after_first + 2) << "woken in its pause: at once";
  // The early pass starts a new 45 s pause. Had the two extra wake-ups been kept, more pages would
  // show up within these 44 s.
  loop.advance(44s, 1s);
  EXPECT_EQ(pages(), after_first + 2) << "three wake-ups make one early pass";

  const auto requests = service->poll_requests().load();
  TaskDriver watcher(timers, p2p::boxed(watch_network_changes(service, stop)));
  // The order of the polls matters: the watcher has to see the change first, since it is the one
  // that wakes the inbox loop. Polling the loop before it would find nothing new.
  env->change_network();
  watcher.poll();
  loop.poll();
  EXPECT_EQ(pages(), after_first + 3) << "a network change polls at once";
  EXPECT_EQ(service->poll_requests().load(), requests + 1);
  stop->fire();
  EXPECT_TRUE(loop.poll());
  EXPECT_TRUE(watcher.poll());
}

TEST_F(PchatLoopsTest, TheLoopsStartOnceEightSecondsAfterTheStartUpTasks) {
  auto runtime = std::make_shared<PchatRuntime>();
  runtime->service = service;
  std::vector<std::unique_ptr<TaskDriver>> spawned;
  // Stands in for the real executor: each spawned task gets its own driver on the same timers. It
  // captures the local list by reference, so the runtime must not spawn after this test ends.
  runtime->spawn = [&](p2p::BoxFuture<void> task) { spawned.push_back(std::make_unique<TaskDriver>(timers, std::move(task))); };
  TaskDriver start(timers, p2p::boxed(delayed_pchat_start(runtime)));
  start.advance(7s, 1s);
  EXPECT_TRUE(spawned.empty());
  // The starter itself ends at 8 s, once it has handed its loops to spawn; it does not wait for
  // them.
  EXPECT_TRUE(start.advance(1s, 1s));
  EXPECT_EQ(spawned.size(), 8u);
  EXPECT_EQ(start_pchat_loops(*runtime), 0u) << "a second start starts nothing";
  EXPECT_EQ(spawned.size(), 8u);
  // The spawned loops listen to the runtime's signal, not the fixture's. One poll must then end
  // every one of them, whatever pause it is in.
  runtime->stop->fire();
  for (auto& loop : spawned) EXPECT_TRUE(loop->poll());
}

}  // namespace
}  // namespace corvetail::app::pchat
