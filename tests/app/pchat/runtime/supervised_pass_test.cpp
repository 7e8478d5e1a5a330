// One supervised pass: the stop signal looked at first, a failure inside the step caught and
// logged with its loop's name, and the waits that end with the signal.
#include "app/pchat/runtime/supervised_pass.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/task.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

// The unreachable co_return makes this a coroutine. Without it the exception would leave the call
// itself, while the test is still building the argument, and would not reach the pass that has to
// catch it.
p2p::Task<void> throwing(int kind) {
  if (kind == 0) throw std::runtime_error("roto");
  // A thrown int has no message text; it drives the log line that says "sin detalles".
  throw 7;
  co_return;
}

// Gives nullopt while the future is pending, otherwise its result. The waker is not looked at:
// tests move the clock or fire the signal and then poll again themselves.
std::optional<bool> poll_once(p2p::BoxFuture<bool>& pass) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = pass->poll(cx);
  return polled.is_ready() ? std::optional(polled.take()) : std::nullopt;
}

TEST(SupervisedPassTest, AFailingStepIsLoggedWithItsLoopAndThePassStillEnds) {
  p2p::testing::LogCapture log;
  auto stop = std::make_shared<StopSignal>();
  auto with_text = run_supervised_pass("limpieza", p2p::boxed(throwing(0)), stop);
  // True means the loop may go on, and a step that threw still gives true; false is kept for the
  // stop signal.
  EXPECT_EQ(poll_once(with_text), true);
  auto without_text = run_supervised_pass("limpieza", p2p::boxed(throwing(1)), stop);
  EXPECT_EQ(poll_once(without_text), true);
  EXPECT_EQ(log.lines_with("[PCHAT] pánico en la tarea «limpieza»: roto; la tarea sigue").size(), 1u);
  EXPECT_EQ(log.lines_with("[PCHAT] pánico en la tarea «limpieza»: sin detalles; la tarea sigue").size(), 1u);
}

TEST(SupervisedPassTest, AFiredSignalWinsOverAStepThatWouldEndInTheSamePoll) {
  auto stop = std::make_shared<StopSignal>();
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  bool ran = false;
  // Ready on its first poll, so only the order in which the pass looks at signal and step decides
  // the result. The flag shows whether the step was polled at all.
  auto step = p2p::make_future<void>([&](p2p::Context&) -> p2p::Poll<void> {
    ran = true;
    return p2p::ready;
  });
  stop->fire();
  auto pass = run_supervised_pass("contactos", std::move(step), stop);
  EXPECT_EQ(poll_once(pass), false);
  EXPECT_FALSE(ran);
  // A period of zero has already passed, so this wait also has both ends ready at once, and the
  // signal must win.
  auto wait = wait_or_stop(timers, 0s, stop);
  EXPECT_EQ(poll_once(wait), false) << "even for no period";
}

TEST(SupervisedPassTest, AWaitEndsWithItsPeriodOrWithTheSignal) {
  auto stop = std::make_shared<StopSignal>();
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto slept = wait_or_stop(timers, 5s, stop);
  EXPECT_EQ(poll_once(slept), std::nullopt);
  // Moving the clock does not resume the wait by itself; the next poll finds the period over.
  timers->advance(5s);
  EXPECT_EQ(poll_once(slept), true);
  auto stopped = wait_or_stop(timers, 5s, stop);
  EXPECT_EQ(poll_once(stopped), std::nullopt);
  stop->fire();
  EXPECT_EQ(poll_once(stopped), false);
}

// The same single poll as poll_once for any result type, needed here because these pauses end with
// a PauseEnd and not a bool.
template <typename T>
std::optional<T> poll_pause(p2p::BoxFuture<T>& pause) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = pause->poll(cx);
  return polled.is_ready() ? std::optional(polled.take()) : std::nullopt;
}

// Fixes the order in which a pause looks at its ends: the signal first, then the period, then the
// wake-up.
TEST(SupervisedPassTest, AWakeablePauseEndsWithTheSignalThePeriodOrOneKeptWakeUp) {
  auto stop = std::make_shared<StopSignal>();
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  // Holds at most one wake-up, kept until a pause takes it.
  SingleWake wake;

  wake.notify();
  wake.notify();  // while the loop was busy: one early turn, not two
  auto kept = pause_or_wake(timers, 45s, stop, wake);
  EXPECT_EQ(poll_pause(kept), PauseEnd::Woken);
  auto next = pause_or_wake(timers, 45s, stop, wake);
  EXPECT_EQ(poll_pause(next), std::nullopt) << "the two wake-ups were one";
  wake.notify();
  EXPECT_EQ(poll_pause(next), PauseEnd::Woken);

  auto elapsed = pause_or_wake(timers, 45s, stop, wake);
  EXPECT_EQ(poll_pause(elapsed), std::nullopt);
  // Both ends are ready before the next poll. Reporting Elapsed must leave the wake-up in place,
  // or a request made at that moment would be lost; the following pause ends with it at once.
  timers->advance(45s);
  wake.notify();
  EXPECT_EQ(poll_pause(elapsed), PauseEnd::Elapsed) << "the period is looked at before the wake-up";
  auto after = pause_or_wake(timers, 45s, stop, wake);
  EXPECT_EQ(poll_pause(after), PauseEnd::Woken) << "the wake-up given meanwhile is still kept";

  auto stopped = pause_or_wake(timers, 45s, stop, wake);
  // The wake-up is given before the signal fires, yet the pause reports Stopped: the order of the
  // events does not matter, only the order of the checks.
  wake.notify();
  stop->fire();
  EXPECT_EQ(poll_pause(stopped), PauseEnd::Stopped);
}

}  // namespace
}  // namespace corvetail::app::pchat
