// The runtime primitives, driven by hand with a counting waker (and, for spawn and the Asio
// timer, on a real io_context).
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "p2p/core/channel.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/futures_unordered.hpp"
#include "p2p/core/interval.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::p2p {
namespace {

using std::chrono::seconds;

TEST(Channel, FullQueueRefusesAndWakesTheSenderWhenRoomAppears) {
  auto [tx, rx] = channel<int>(2);
  CountingWaker sender, receiver;
  Context send_cx = sender.context(), recv_cx = receiver.context();

  // Polling the empty queue leaves the receiver's waker behind, so the first send has someone to
  // wake. The count is already 1 when try_send returns, which shows that the wake happens inside
  // the send.
  EXPECT_TRUE(rx.poll_recv(recv_cx).is_pending());
  ASSERT_TRUE(tx.try_send(1));
  EXPECT_EQ(receiver.count(), 1);
  ASSERT_TRUE(tx.try_send(2));
  // The values 1 and 2 use up the capacity of 2, so 3 is refused. The error carries the value
  // back, so the caller still has it and can retry.
  auto refused = tx.try_send(3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SendError<int>::Kind::Full);
  EXPECT_EQ(refused.error().value, 3);
  // Finding no room registers the sender's waker. Without this poll the receive below would free a
  // slot but have no one to tell.
  EXPECT_TRUE(tx.poll_ready(send_cx).is_pending());

  // The first star opens the Poll, the second the optional inside it, which is empty once the
  // channel has ended.
  EXPECT_EQ(**rx.poll_recv(recv_cx), 1);
  EXPECT_EQ(sender.count(), 1);
  EXPECT_TRUE(*tx.poll_ready(send_cx));
}

TEST(Channel, EndsWhenEverySenderIsGoneAndDrained) {
  auto [tx, rx] = channel<int>(4);
  CountingWaker waker;
  Context cx = waker.context();
  {
    // A copy is a sender in its own right. When it goes at the end of the block the channel stays
    // open, because tx still counts; only moving tx into a dying local removes the last one.
    auto second = tx;
    ASSERT_TRUE(second.try_send(7));
  }
  { auto dropped = std::move(tx); }
  EXPECT_EQ(**rx.poll_recv(cx), 7);
  // The end is a ready answer holding no value. A pending one would leave the receiver waiting for
  // senders that no longer exist.
  auto end = rx.poll_recv(cx);
  ASSERT_TRUE(end.is_ready());
  EXPECT_FALSE(end->has_value());
}

TEST(Channel, ClosedReceiverRefusesSendsAndReleasesWaitingSenders) {
  auto [tx, rx] = channel<int>(1);
  CountingWaker sender;
  Context cx = sender.context();
  ASSERT_TRUE(tx.try_send(1));
  // The single slot is taken, so this waits and registers the waker that close() has to fire.
  EXPECT_TRUE(tx.poll_ready(cx).is_pending());
  rx.close();
  EXPECT_EQ(sender.count(), 1);
  // Ready with false means the wait is over without room: sending can no longer succeed, so the
  // sender must not go on waiting.
  EXPECT_FALSE(*tx.poll_ready(cx));
  EXPECT_EQ(tx.try_send(2).error().kind, SendError<int>::Kind::Closed);
  EXPECT_EQ(rx.try_recv(), 1);  // what was queued stays receivable
}

TEST(Oneshot, DeliversOnceAndReportsADroppedSender) {
  CountingWaker waker;
  Context cx = waker.context();
  {
    auto [reply, answer] = oneshot<std::string>();
    EXPECT_TRUE(answer.poll(cx).is_pending());
    EXPECT_TRUE(reply.send("done"));
    EXPECT_EQ(waker.count(), 1);
    // The first send used up the channel, so a second value is refused even though the first has
    // not been read yet.
    EXPECT_FALSE(reply.send("again"));
    EXPECT_EQ(**answer.poll(cx), "done");
  }
  {
    auto [reply, answer] = oneshot<std::string>();
    EXPECT_TRUE(answer.poll(cx).is_pending());
    { auto dropped = std::move(reply); }
    // The waker is shared with the block above, so the count goes from 1 to 2: dropping the sender
    // wakes the waiting receiver just as a value does.
    EXPECT_EQ(waker.count(), 2);
    auto got = answer.poll(cx);
    ASSERT_TRUE(got.is_ready());
    EXPECT_FALSE(got->has_value());
  }
  {
    auto [reply, answer] = oneshot<int>();
    { auto dropped = std::move(answer); }
    // The other direction: with the receiver gone, the sender can find out before it prepares an
    // answer, and a send reports false.
    EXPECT_TRUE(reply.is_canceled());
    EXPECT_FALSE(reply.send(1));
  }
}

TEST(Interval, TicksOnScheduleAndSkipsMissedTicks) {
  auto timers = std::make_shared<ManualTimerSource>();
  Instant start = timers->now();
  // The first tick is due at 3 and the period is 3, so the grid is 3, 6, 9, 12, 15.
  Interval interval(timers, start + seconds(3), seconds(3));
  CountingWaker waker;
  Context cx = waker.context();

  EXPECT_TRUE(interval.poll_tick(cx).is_pending());
  timers->advance(seconds(3));
  EXPECT_EQ(waker.count(), 1);
  EXPECT_EQ(*interval.poll_tick(cx), start + seconds(3));
  EXPECT_TRUE(interval.poll_tick(cx).is_pending());

  // Polled 10 s late: one tick for the missed ones, the next back on the 3 s grid.
  timers->advance(seconds(10));  // now = 13
  // The late tick carries the time it was due, 6, not the current 13. Those of 9 and 12 are
  // skipped, so the next poll is pending instead of yielding a burst.
  EXPECT_EQ(*interval.poll_tick(cx), start + seconds(6));
  EXPECT_TRUE(interval.poll_tick(cx).is_pending());
  timers->advance(seconds(1));  // now = 14
  EXPECT_TRUE(interval.poll_tick(cx).is_pending());
  timers->advance(seconds(1));  // now = 15
  // A tick at 15 shows that the schedule kept to the grid; one period counted from the late poll
  // at 13 would have come at 16.
  EXPECT_EQ(*interval.poll_tick(cx), start + seconds(15));
}

TEST(Interval, ResetRestartsOnePeriodFromNow) {
  auto timers = std::make_shared<ManualTimerSource>();
  // The first tick is due at the moment of creation, so the first poll is ready at once and the
  // next tick would fall at 10.
  Interval interval(timers, timers->now(), seconds(10));
  CountingWaker waker;
  Context cx = waker.context();
  ASSERT_TRUE(interval.poll_tick(cx).is_ready());
  timers->advance(seconds(4));
  // Reset at 4 moves the next tick to 14. At 13 the interval is still pending, though the old tick
  // of 10 has passed, and at 14 it is ready.
  interval.reset();
  timers->advance(seconds(9));
  EXPECT_TRUE(interval.poll_tick(cx).is_pending());
  timers->advance(seconds(1));
  EXPECT_TRUE(interval.poll_tick(cx).is_ready());
}

TEST(Spawn, TasksArePolledAgainOnlyWhenWoken) {
  asio::io_context io;
  auto pipe = memory_pipe(4);
  int reader_polls = 0;
  std::string received;
  spawn_fn(io, [end = std::move(pipe.right), &reader_polls, &received](Context& cx) mutable -> Poll<void> {
    ++reader_polls;
    std::uint8_t buffer[16];
    // Reads go on until one is pending, because that is the read that leaves the waker. Returning
    // pending after a successful read could leave the task with no one to wake it.
    for (;;) {
      auto got = end->poll_read(cx, buffer);
      if (got.is_pending()) return pending;
      if (**got == 0) return ready;
      received.append(reinterpret_cast<char*>(buffer), **got);
    }
  });
  // These 30 characters cross a 4-byte pipe in at least 8 chunks, seven full ones and one of 2,
  // which with the two extra polls gives the bound of 10 below.
  std::string to_send = "a message longer than the pipe";
  spawn_fn(io, [end = std::move(pipe.left), &to_send](Context& cx) mutable -> Poll<void> {
    while (!to_send.empty()) {
      auto wrote = end->poll_write(cx, as_bytes(to_send));
      if (wrote.is_pending()) return pending;
      // A write may accept only part of the text. Erasing just that part lets the next poll go on
      // where this one stopped.
      to_send.erase(0, **wrote);
    }
    (void)end->poll_close(cx);
    return ready;
  });
  io.run();
  EXPECT_EQ(received, "a message longer than the pipe");
  // One poll per chunk of at most 4 bytes, plus the first and the one that sees the end.
  EXPECT_LE(reader_polls, 10);
}

TEST(Spawn, AWakeDuringItsOwnPollRunsTheTaskOnceMore) {
  asio::io_context io;
  int polls = 0;
  spawn_fn(io, [&polls](Context& cx) -> Poll<void> {
    if (++polls == 3) return ready;
    // The task is still inside its poll here, so the wake has to be remembered until the poll
    // returns. If it were lost, run() would find nothing to do and the count would stop at 1.
    cx.waker().wake();
    cx.waker().wake();  // a second wake before the poll ends adds nothing
    return pending;
  });
  io.run();
  EXPECT_EQ(polls, 3);
}

TEST(Spawn, PendingTasksAreDroppedWithTheirContext) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  auto pipe = memory_pipe();
  {
    asio::io_context io;
    // The task owns both the token and one pipe end, so the weak pointer and the other end each
    // show from outside when it is destroyed.
    spawn_fn(io, [token = std::move(token), end = std::move(pipe.left)](Context& cx) mutable -> Poll<void> {
      std::uint8_t byte;
      (void)end->poll_read(cx, MutableByteSpan(&byte, 1));  // waits forever
      return pending;
    });
    // A task that merely waits does not keep run() going, yet it is not dropped when run()
    // returns: the token lives until the context is destroyed.
    io.run();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  CountingWaker waker;
  Context cx = waker.context();
  auto wrote = pipe.right->poll_write(cx, as_bytes("x"));  // its reader went with the task
  ASSERT_TRUE(wrote.is_ready());
  EXPECT_EQ(wrote->error().kind(), IoErrorKind::BrokenPipe);
}

TEST(AsioTimer, SleepWakesItsTaskAtTheDeadline) {
  asio::io_context io;
  auto timers = asio_timer_source(io);
  auto sleep = timers->sleep(std::chrono::milliseconds(1));
  // Read before the sleep is moved into the task, after which this pointer is empty.
  Instant deadline = sleep->deadline();
  bool done = false;
  spawn_fn(io, [&, sleep = std::move(sleep)](Context& cx) mutable -> Poll<void> {
    if (sleep->poll(cx).is_pending()) return pending;
    done = true;
    return ready;
  });
  // The 10 s are only a guard against hanging; run_for returns earlier once the context has no
  // work left.
  io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(done);
  EXPECT_GE(Clock::now(), deadline);
}

TEST(AsioTimer, OnlyAWaitThatStillStandsWakes) {
  using std::chrono::milliseconds;
  asio::io_context io;
  auto timers = asio_timer_source(io);
  using Step = void (*)(std::unique_ptr<Sleep>&, Context&);
  struct Case {
    const char* name;
    Step after_poll;
    int wakes;
  };
  const Case cases[] = {
      {"left alone", [](std::unique_ptr<Sleep>&, Context&) {}, 1},
      {"polled again and again",
       [](std::unique_ptr<Sleep>& sleep, Context& cx) {
         // Repeated polls must replace the wait, not add to it: 100 more polls still end in one
         // wake.
         for (int i = 0; i < 100; ++i) (void)sleep->poll(cx);
       },
       1},
      {"reset to the same deadline", [](std::unique_ptr<Sleep>& sleep, Context&) { sleep->reset(sleep->deadline()); },
       1},
      {"moved away",
       [](std::unique_ptr<Sleep>& sleep, Context&) { sleep->reset(sleep->deadline() + std::chrono::hours(1)); }, 0},
      {"dropped", [](std::unique_ptr<Sleep>& sleep, Context&) { sleep.reset(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingWaker waker;
    Context cx = waker.context();
    auto sleep = timers->sleep(milliseconds(5));
    ASSERT_TRUE(sleep->poll(cx).is_pending());
    c.after_poll(sleep, cx);
    // A run that ends for lack of work leaves the context stopped, and the next run_for would
    // return at once without this.
    io.restart();
    io.run_for(milliseconds(50));
    EXPECT_EQ(waker.count(), c.wakes);
  }
}

}  // namespace
}  // namespace corvetail::p2p

namespace corvetail::p2p {
namespace {

// A future that completes once its oneshot has a value, counting its polls.
BoxFuture<int> counted(OneshotReceiver<int> answer, int& polls) {
  // The counter is held by reference and must outlive the future, while the receiver moves in and
  // is dropped with it.
  return make_future<int>([answer = std::move(answer), &polls](Context& cx) mutable -> Poll<int> {
    ++polls;
    auto got = answer.poll(cx);
    if (got.is_pending()) return pending;
    return got->value_or(-1);
  });
}

TEST(FuturesUnordered, YieldsInCompletionOrderAndRepollsOnlyWokenFutures) {
  FuturesUnordered<int> set;
  CountingWaker waker;
  Context cx = waker.context();
  EXPECT_FALSE(set.poll_next(cx)->has_value());  // empty

  auto [reply_a, answer_a] = oneshot<int>();
  auto [reply_b, answer_b] = oneshot<int>();
  int polls_a = 0, polls_b = 0;
  set.push(counted(std::move(answer_a), polls_a));
  set.push(counted(std::move(answer_b), polls_b));
  // Neither future has registered a waker yet, so the first poll has to reach both.
  EXPECT_TRUE(set.poll_next(cx).is_pending());
  EXPECT_EQ(polls_a, 1);
  EXPECT_EQ(polls_b, 1);

  reply_b.send(2);
  EXPECT_EQ(waker.count(), 1);
  // B was pushed second but finishes first, so it comes out first.
  EXPECT_EQ(**set.poll_next(cx), 2);
  EXPECT_EQ(polls_a, 1);  // A was not woken, so not polled again
  EXPECT_TRUE(set.poll_next(cx).is_pending());

  reply_a.send(1);
  EXPECT_EQ(**set.poll_next(cx), 1);
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.poll_next(cx)->has_value());
}

}  // namespace
}  // namespace corvetail::p2p
