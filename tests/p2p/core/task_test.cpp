// Coroutine tasks over the poll-driven runtime, driven by hand with a hand-driven clock.
#include "p2p/core/task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;

// The arguments are kept in the coroutine's frame, so the timer source stays alive across the
// sleep. The trace is a bare pointer and must outlive the task.
Task<int> doubled_after(std::shared_ptr<TimerSource> timers, int value, std::vector<std::string>* trace) {
  co_await timers->sleep(2s);
  trace->push_back("doubled " + std::to_string(value));
  co_return value * 2;
}

Task<void> sequence(std::shared_ptr<TimerSource> timers, OneshotReceiver<int> answer, std::vector<std::string>* trace) {
  trace->push_back("start");
  co_await timers->sleep(35s);
  trace->push_back("slept");
  auto got = co_await std::move(answer);
  trace->push_back("answer " + std::to_string(got.value_or(-1)));
  // Calling the function only creates the task. Its body, and with it the 2 s sleep, starts at the
  // co_await below.
  auto doubling = doubled_after(timers, got.value_or(0), trace);
  const int twice = co_await std::move(doubling);
  trace->push_back("end " + std::to_string(twice));
}

TEST(TaskTest, ABodyRunsOnlyWhenWhatItAwaitsIsReadyAndEndsWithItsValue) {
  auto timers = std::make_shared<ManualTimerSource>();
  auto [reply, answer] = oneshot<int>();
  std::vector<std::string> trace;
  auto task = sequence(timers, std::move(answer), &trace);
  CountingWaker waker;
  auto cx = waker.context();

  EXPECT_TRUE(trace.empty()) << "nothing runs before the first poll";
  EXPECT_TRUE(task.poll(cx).is_pending());
  EXPECT_EQ(trace, (std::vector<std::string>{"start"}));

  timers->advance(34s);
  EXPECT_EQ(waker.count(), 0);
  timers->advance(1s);
  EXPECT_EQ(waker.count(), 1);
  EXPECT_TRUE(task.poll(cx).is_pending());
  EXPECT_EQ(trace.back(), "slept");

  reply.send(21);
  // One poll takes the 21, starts the inner task and stops in its sleep. That sleep began at 35,
  // so it ends at 37, and the next poll runs both bodies to their end.
  EXPECT_TRUE(task.poll(cx).is_pending());
  EXPECT_EQ(trace.back(), "answer 21");
  timers->advance(2s);
  EXPECT_TRUE(task.poll(cx).is_ready());
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "slept", "answer 21", "doubled 21", "end 42"}));
}

TEST(TaskTest, ADroppedTaskDropsWhatItAwaits) {
  auto timers = std::make_shared<ManualTimerSource>();
  auto [reply, answer] = oneshot<int>();
  std::vector<std::string> trace;
  {
    auto task = boxed(sequence(timers, std::move(answer), &trace));
    CountingWaker waker;
    auto cx = waker.context();
    // The sleep is created by the first poll, so time that passes before it does not count: the
    // task is polled at 35, waits for 70, and is dropped there with the receiver still in its
    // frame.
    timers->advance(35s);
    EXPECT_TRUE(task->poll(cx).is_pending());
  }
  EXPECT_FALSE(reply.send(1)) << "the receiver went with the task";
}

Task<int> failing_after(std::shared_ptr<TimerSource> timers) {
  co_await timers->sleep(1s);
  throw std::runtime_error("roto");
}

Task<void> awaiting_failure(std::shared_ptr<TimerSource> timers, std::vector<std::string>* trace) {
  auto failing = failing_after(timers);
  // The inner exception is rethrown here, so value is never set and the line below is not reached.
  const int value = co_await std::move(failing);
  trace->push_back("resumed with " + std::to_string(value));
}

TEST(TaskTest, AFailureClimbsToWhoeverPollsAndTheAwaitingBodyNeverResumes) {
  auto timers = std::make_shared<ManualTimerSource>();
  std::vector<std::string> trace;
  auto task = awaiting_failure(timers, &trace);
  CountingWaker waker;
  auto cx = waker.context();
  EXPECT_TRUE(task.poll(cx).is_pending());
  timers->advance(1s);
  // The throw happens inside the inner body but leaves through the outer task's poll, so whoever
  // polls a task must be ready for its exceptions.
  try {
    (void)task.poll(cx);
    ADD_FAILURE() << "the failure did not reach the poller";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "roto");
  }
  EXPECT_TRUE(trace.empty());
}

}  // namespace
}  // namespace corvetail::p2p
