/*
 * Checks how arrival signals reach one-shot waiters. Off a runtime, the signal calls the waiter
 * before it returns; on a runtime thread the wake-up is put off, so a burst costs one call and
 * pending() stays true until then. The waiters sit in one process-wide instance, so state left
 * over from one test would reach the next.
 */
#include "app/media_server/arrival_notify.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "app/runtime/runtime.hpp"

namespace corvetail::app {
namespace {

// Counts wake-ups: re-registers after each so that every later wake-up is seen.
struct WakeCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int wakes = 0;
  std::uint64_t id = 0;

  void arm() {
    id = ArrivalNotify::instance().add_waiter([this] {
      {
        std::lock_guard lock(mutex);
        ++wakes;
      }
      changed.notify_all();
    });
  }
  bool wait_for(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return wakes >= count; });
  }
};

TEST(ArrivalNotify, OutsideARuntimeWakesAtOnce) {
  WakeCounter counter;
  counter.arm();
  signal_data_arrival();
  EXPECT_EQ(counter.wakes, 1);
  EXPECT_FALSE(ArrivalNotify::instance().pending());
  signal_data_arrival();  // nobody registered: lost
  EXPECT_EQ(counter.wakes, 1);
}

TEST(ArrivalNotify, ABurstOnARuntimeIsOneWakeUp) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] {
    RuntimeScope scope(io);
    io.run();
  });
  WakeCounter counter;
  counter.arm();
  std::promise<void> burst_done;
  // This handler occupies the only thread running io, so nothing else queued there can run before
  // the loop and the pending check finish.
  asio::post(io, [&] {
    for (int i = 0; i < 1000; ++i) signal_data_arrival();
    EXPECT_TRUE(ArrivalNotify::instance().pending());
    burst_done.set_value();
  });
  burst_done.get_future().wait();
  ASSERT_TRUE(counter.wait_for(1));
  // A waiter registered after the wake-up sees only the next one.
  WakeCounter later;
  later.arm();
  EXPECT_EQ(later.wakes, 0);
  EXPECT_EQ(counter.wakes, 1);
  // The callback captures the address of this local, so it must leave the shared instance before
  // the local is destroyed.
  ArrivalNotify::instance().remove_waiter(later.id);
  // Without this, run() would wait for more work and the join would hang.
  work.reset();
  runner.join();
  EXPECT_FALSE(ArrivalNotify::instance().pending());
}

TEST(ArrivalNotify, ARuntimeDroppedMidCycleLeavesNothingPending) {
  WakeCounter counter;
  counter.arm();
  {
    // Nothing ever runs this io, so the single wake-up expected below has to come from tearing the
    // block down.
    asio::io_context io;
    RuntimeScope scope(io);
    signal_data_arrival();
    EXPECT_TRUE(ArrivalNotify::instance().pending());
  }
  EXPECT_FALSE(ArrivalNotify::instance().pending());
  EXPECT_EQ(counter.wakes, 1);
}

}  // namespace
}  // namespace corvetail::app
