// The catch-up and history requests to the Nerve nodes, on the hand-driven clock against a fake
// network task.
#include "app/downloads/download_parts.hpp"
#include "app/group_tasks/group_catch_up_tasks.hpp"

#include <gtest/gtest.h>

#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::TaskDriver;

// Drives the catch-up coroutines through TaskDriver and reads what they did from two places: the
// commands left in the swarm queue and the captured log lines. Two clocks are involved. The manual
// timers decide when a delay ends, while unix_now supplies the wall time given to the catch-up,
// and a test moves it by hand. Tickets come from live_recheck, which needs a group opened first,
// and requests go to the peers that know_nerves adds.
constexpr std::int64_t kNow = 1'700'000'000;

class CatchUpTasksTest : public ::testing::Test {
 protected:
  /// "group@peer>since" for each history request queued so far.
  std::vector<std::string> requests() {
    std::vector<std::string> seen;
    while (auto next = queue.second.try_recv()) {
      if (auto* history = std::get_if<command::RequestHistory>(&next->value)) {
        EXPECT_TRUE(std::holds_alternative<command::HistoryToSaver>(history->route));
        seen.push_back(history->group_id + "@" + name_of(history->peer) + ">" + std::to_string(history->since));
      }
    }
    return seen;
  }
  std::string name_of(const p2p::PeerId& peer) { return peer == nerve_a ? "a" : peer == nerve_b ? "b" : "?"; }
  void know_nerves() {
    state.nerve_peer_ids->insert(nerve_a);
    state.nerve_peer_ids->insert(nerve_b);
  }
  // Follows the order of the snapshot, since the random peer ids give no fixed order between a and
  // b.
  std::vector<std::string> expected(const std::string& group, std::int64_t since) {
    std::vector<std::string> out;
    for (const auto& peer : state.nerve_peer_ids->snapshot()) {
      out.push_back(group + "@" + name_of(peer) + ">" + std::to_string(since));
    }
    return out;
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(64);
  // Built from queue and timers, so both must be declared above it.
  AppState state{queue.first, timers, downloads::make_download_parts};
  p2p::PeerId nerve_a = p2p::PeerId::random();
  p2p::PeerId nerve_b = p2p::PeerId::random();
  std::int64_t unix_now = kNow;
  // Reads unix_now at the moment of the call, so a test can change the time after the task has
  // been created.
  UnixClock clock = [this] { return unix_now; };
  p2p::testing::LogCapture log;
};

TEST_F(CatchUpTasksTest, ACurrentTicketAsksEveryNerveAfterItsDelay) {
  know_nerves();
  state.live_recheck->open("g", 100, kNow);
  auto tickets = state.live_recheck->on_peer_arrival("g", kNow);
  ASSERT_EQ(tickets.size(), 2u);
  TaskDriver first(timers, p2p::boxed(catch_up_on_peer_arrival(state, tickets[0], clock)));
  TaskDriver follow_up(timers, p2p::boxed(catch_up_on_peer_arrival(state, tickets[1], clock)));
  // Stops 100 ms short of the 2 s delay; the next advance completes it.
  first.advance(1900ms);
  EXPECT_TRUE(requests().empty());
  unix_now = kNow + 2;
  first.advance(100ms);
  EXPECT_TRUE(first.done());
  // The group was opened at kNow and the request reaches 120 s further back: 1700000000 - 120 =
  // 1699999880.
  EXPECT_EQ(requests(), expected("g", kNow - 120));
  EXPECT_EQ(log.lines_with("[SYNC] Repaso al llegar un par: grupo g after_ts=" + std::to_string(kNow - 120) +
                           " a 2 nerve(s)").size(),
            1u);
  unix_now = kNow + 8;
  // The timers are shared and already stand at 2 s, so this brings the second ticket to 8 s. Its
  // request starts from the first catch-up's time, kNow + 2, less the same 120 s.
  follow_up.advance(6s);
  EXPECT_TRUE(follow_up.done());
  EXPECT_EQ(requests(), expected("g", kNow + 2 - 120)) << "the first catch-up moved the watermark";
}

TEST_F(CatchUpTasksTest, StaleTicketsEndSilentlyAndNoNerveIsOnlyLogged) {
  state.live_recheck->open("g", 100, kNow);
  auto tickets = state.live_recheck->on_peer_arrival("g", kNow);
  TaskDriver nobody(timers, p2p::boxed(catch_up_on_peer_arrival(state, tickets[0], clock)));
  nobody.advance(2s);
  EXPECT_TRUE(nobody.done());
  EXPECT_EQ(log.lines_with("[SYNC] Repaso al llegar un par: grupo g sin nodos ahora").size(), 1u);
  EXPECT_TRUE(requests().empty());

  // With nerves known, an empty queue below can only come from the stale ticket, not from having
  // nobody to ask.
  know_nerves();
  auto stale = state.live_recheck->on_peer_arrival("g", kNow);
  state.live_recheck->open("h", 100, kNow);  // the user switched group
  TaskDriver switched(timers, p2p::boxed(catch_up_on_peer_arrival(state, stale[0], clock)));
  // Well past the 2 s at which a first ticket acts, so the silence isn't just a delay still
  // running.
  switched.advance(10s);
  EXPECT_TRUE(switched.done());
  EXPECT_TRUE(requests().empty());
  // The one line is the "sin nodos ahora" from the first half of the test.
  EXPECT_EQ(log.lines_with("[SYNC]").size(), 1u) << "a stale ticket writes nothing";
}

TEST_F(CatchUpTasksTest, HistoryRequestWaitsItsDelayAndNeedsNerves) {
  TaskDriver without(timers, p2p::boxed(request_history_from_nerves(state, "g", 50, 0ms, "Switch-into")));
  // With no delay and no nerves the task is over before any advance, and it writes no log line,
  // unlike the catch-up on a peer's arrival.
  EXPECT_TRUE(without.done());
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(log.lines_with("[SYNC]").empty());

  know_nerves();
  TaskDriver fallback(timers, p2p::boxed(request_history_from_nerves(state, "chat", -5, 500ms, "Nerve fallback")));
  fallback.advance(400ms);
  EXPECT_TRUE(requests().empty());
  fallback.advance(100ms);
  // The request carries 0 in place of -5, while the log line keeps the value as it was passed in.
  EXPECT_EQ(requests(), expected("chat", 0)) << "a time before 1970 asks from the start";
  EXPECT_EQ(log.lines_with("[SYNC] Nerve fallback: grupo chat after_ts=-5 a 2 nerve(s)").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app
