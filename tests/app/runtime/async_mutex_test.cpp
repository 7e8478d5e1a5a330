// The lock a whole pass holds across its waits: waiters get it in order, one dropped while
// waiting leaves the queue, and one dropped after it was handed the lock hands it on.
#include "app/runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"

namespace corvetail::app {
namespace {

TEST(AsyncMutexTest, WaitersTakeTheLockInTurnAndAWaiterDroppedHandsItOn) {
  AsyncMutex mutex;
  p2p::CountingWaker first_waker, second_waker, third_waker;
  auto first_cx = first_waker.context();
  auto second_cx = second_waker.context();
  auto third_cx = third_waker.context();

  auto first = mutex.lock();
  auto held = first->poll(first_cx);
  ASSERT_TRUE(held.is_ready());
  auto second = mutex.lock();
  auto third = mutex.lock();
  auto fourth = mutex.lock();
  EXPECT_TRUE(second->poll(second_cx).is_pending());
  EXPECT_TRUE(third->poll(third_cx).is_pending());
  EXPECT_TRUE(fourth->poll(third_cx).is_pending());
  fourth.reset();  // gave up waiting

  { auto release = held.take(); }
  EXPECT_EQ(second_waker.count(), 1) << "the first in the queue is woken";
  EXPECT_EQ(third_waker.count(), 0);
  EXPECT_TRUE(mutex.held()) << "handed over, never free in between";
  EXPECT_TRUE(third->poll(third_cx).is_pending()) << "the third cannot jump the queue";

  second.reset();  // handed the lock, dropped before taking it
  EXPECT_EQ(third_waker.count(), 1);
  auto taken = third->poll(third_cx);
  ASSERT_TRUE(taken.is_ready());
  { auto release = taken.take(); }
  EXPECT_FALSE(mutex.held()) << "the waiter that gave up is not handed the lock";
}

}  // namespace
}  // namespace corvetail::app
