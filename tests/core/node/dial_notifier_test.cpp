/*
 * Exercises the dial notifier as a generation counter with a set of one-shot wakers: each network
 * change advances the number and wakes the tasks registered since the previous change.
 */
#include "core/node/dial_notifier.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"

namespace corvetail::core {
namespace {

using p2p::CountingWaker;

TEST(DialNotifier, ChangeWithoutWakersOnlyAdvancesTheGeneration) {
  DialNotifier notifier;
  EXPECT_EQ(notifier.current_generation(), 0u);
  EXPECT_EQ(notifier.notify_network_change(), 1u);
  EXPECT_EQ(notifier.notify_network_change(), 2u);
  EXPECT_EQ(notifier.current_generation(), 2u);
}

TEST(DialNotifier, TaskRegisteredTwiceIsWokenOnceAndOnlyByTheNextChange) {
  DialNotifier notifier;
  CountingWaker task;
  notifier.register_dial_waker(task.waker());
  // A repeat registration is folded into the first, so one change gives a count of 1, not 2.
  notifier.register_dial_waker(task.waker());
  notifier.notify_network_change();
  EXPECT_EQ(task.count(), 1);
  // The first change used up the registration; a task that wants the next change must register
  // again.
  notifier.notify_network_change();
  EXPECT_EQ(task.count(), 1);
}

TEST(DialNotifier, EveryWaitingTaskIsWoken) {
  DialNotifier notifier;
  CountingWaker first;
  CountingWaker second;
  notifier.register_dial_waker(first.waker());
  notifier.register_dial_waker(second.waker());
  notifier.notify_network_change();
  EXPECT_EQ(first.count(), 1);
  EXPECT_EQ(second.count(), 1);
}

TEST(DialNotifier, ProcessWideHandleIsOneNotifier) {
  auto first = dial_notifier();
  auto second = dial_notifier();
  EXPECT_EQ(first.get(), second.get());
  // The process-wide notifier keeps its generation across tests, so the check is relative to this
  // reading.
  const auto before = second->current_generation();
  first->notify_network_change();
  EXPECT_EQ(second->current_generation(), before + 1);
}

}  // namespace
}  // namespace corvetail::core
