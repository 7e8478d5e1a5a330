#include "p2p/core/threaded_stream.hpp"

#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/core/read_ahead_lender.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/transports/tcp/tcp_stream.hpp"
#include "tests/p2p/transports/tcp/io_loop.hpp"

namespace corvetail::p2p {
namespace {

// Polls only when woken, as an executor does, so that a wake-up the stream forgets to give
// shows as a test that stops moving rather than as one that passes by polling again anyway.
class WakeSignal final : public WakeTarget, public std::enable_shared_from_this<WakeSignal> {
 public:
  void wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_one();
  }
  /// Polls `step` until it answers true; false when a wait for a wake-up outlasts the guard.
  bool drive(const std::function<bool(Context&)>& step) {
    Context cx{Waker(shared_from_this())};
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        woken_ = false;
      }
      if (step(cx)) return true;
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return woken_; })) return false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

std::shared_ptr<WakeSignal> wake_signal() { return std::make_shared<WakeSignal>(); }

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// Moves `out` into `stream` and whatever it yields into `in`, a step at a time.
struct Pump {
  AsyncStream& stream;
  ByteView out = {};
  bool lend = false;  // reads take the stream's read-ahead in place
  Bytes in = {};
  bool ended = false;
  std::optional<IoError> error = {};

  void step(Context& cx) {
    while (!out.empty()) {
      auto wrote = stream.poll_write(cx, out);
      if (wrote.is_pending()) break;
      if (!*wrote) return fail(wrote->error());
      out = out.subspan(**wrote);
    }
    if (lend) return take_lent(cx);
    std::uint8_t buffer[3000];
    while (!ended) {
      auto got = stream.poll_read(cx, buffer);
      if (got.is_pending()) break;
      if (!*got) return fail(got->error());
      if (**got == 0) ended = true;
      in.insert(in.end(), buffer, buffer + **got);
    }
  }
  void fail(IoError e) { error = std::move(e); }

  // Takes half of every lent view (at least a byte), so that the rest is lent again.
  void take_lent(Context& cx) {
    auto& lender = dynamic_cast<ReadAheadLender&>(stream);
    while (!ended) {
      auto lent = lender.poll_lend(cx);
      if (lent.is_pending()) break;
      if (!*lent) return fail(lent->error());
      if ((*lent)->empty()) ended = true;
      const ByteView taken = (*lent)->first(((*lent)->size() + 1) / 2);
      in.insert(in.end(), taken.begin(), taken.end());
      lender.release(taken.size());
    }
  }
};

// A buffer far smaller than what crosses makes every wrap of the rings and every wait for
// room or bytes happen, on both sides at once.
TEST(ThreadedStreamTest, BytesCrossBothWaysAtOnceThroughBuffersSmallerThanThem) {
  auto pipe = memory_pipe(1500);
  StreamBox threaded = drive_on_own_thread(std::move(pipe.left), 4096);
  const Bytes up = pattern(3 << 20, 1), down = pattern(2 << 20, 2);
  Pump near{.stream = *threaded, .out = up}, far{.stream = *pipe.right, .out = down};
  auto signal = wake_signal();
  const bool done = signal->drive([&](Context& cx) {
    near.step(cx);
    far.step(cx);
    if (far.out.empty()) (void)pipe.right->poll_close(cx);
    if (near.out.empty()) (void)threaded->poll_close(cx);
    return near.ended && far.ended;
  });
  ASSERT_TRUE(done) << "stopped with " << near.in.size() << " and " << far.in.size() << " bytes in";
  EXPECT_FALSE(near.error || far.error);
  EXPECT_TRUE(near.in == down);
  EXPECT_TRUE(far.in == up);
}

// Lent in place and released a part at a time, the read-ahead comes in order, and the end
// after it; each release makes room for the thread to read on.
TEST(ThreadedStreamTest, ReadAheadLentInPlaceComesInOrderAndTheEndAfterIt) {
  auto pipe = memory_pipe(1500);
  StreamBox threaded = drive_on_own_thread(std::move(pipe.left), 4096);
  const Bytes down = pattern(1 << 20, 5);
  Pump near{.stream = *threaded, .lend = true}, far{.stream = *pipe.right, .out = down};
  auto signal = wake_signal();
  const bool done = signal->drive([&](Context& cx) {
    near.step(cx);
    far.step(cx);
    if (far.out.empty()) (void)pipe.right->poll_close(cx);
    return near.ended;
  });
  ASSERT_TRUE(done) << "stopped with " << near.in.size() << " bytes in";
  EXPECT_FALSE(near.error);
  EXPECT_TRUE(near.in == down);
}

// A flush is done only once the bytes are below; after it the far end reads them all without
// the owner polling again, and a close ends the far end's reading after them.
TEST(ThreadedStreamTest, FlushAndCloseAreDoneOnlyOnceTheThreadHasPassedThemOn) {
  auto pipe = memory_pipe(64 * 1024);
  StreamBox threaded = drive_on_own_thread(std::move(pipe.left), 4096);
  const Bytes sent = pattern(40000, 3);
  auto signal = wake_signal();
  ByteView rest(sent);
  ASSERT_TRUE(signal->drive([&](Context& cx) {
    while (!rest.empty()) {
      auto wrote = threaded->poll_write(cx, rest);
      if (wrote.is_pending()) return false;
      rest = rest.subspan(**wrote);
    }
    auto flushed = threaded->poll_flush(cx);
    return flushed.is_ready() && flushed->has_value();
  }));
  Pump far{.stream = *pipe.right};
  CountingWaker idle;
  Context idle_cx = idle.context();
  far.step(idle_cx);
  EXPECT_TRUE(far.in == sent) << far.in.size() << " of " << sent.size() << " bytes below after the flush";

  ASSERT_TRUE(signal->drive([&](Context& cx) { return threaded->poll_close(cx).is_ready(); }));
  far.step(idle_cx);
  EXPECT_TRUE(far.ended);
  auto late = threaded->poll_write(idle_cx, as_bytes("late"));
  ASSERT_TRUE(late.is_ready());
  ASSERT_FALSE(late->has_value());
  EXPECT_EQ(late->error().kind(), IoErrorKind::BrokenPipe);
}

// What the far end does reaches the owner: its end of writing after the bytes before it, and a
// failure to write towards it once it is gone.
TEST(ThreadedStreamTest, TheFarEndsEndAndDepartureReachTheOwner) {
  auto pipe = memory_pipe(1024);
  StreamBox threaded = drive_on_own_thread(std::move(pipe.left), 4096);
  auto signal = wake_signal();
  CountingWaker idle;
  Context idle_cx = idle.context();
  ASSERT_TRUE(pipe.right->poll_write(idle_cx, as_bytes("last words")).is_ready());
  ASSERT_TRUE(pipe.right->poll_close(idle_cx).is_ready());
  Pump near{.stream = *threaded};
  ASSERT_TRUE(signal->drive([&](Context& cx) {
    near.step(cx);
    return near.ended;
  }));
  EXPECT_EQ(as_text(near.in), "last words");

  pipe.right.reset();
  const Bytes sent = pattern(10000, 4);
  ByteView rest(sent);
  std::optional<IoError> failure;
  ASSERT_TRUE(signal->drive([&](Context& cx) {
    while (!rest.empty()) {
      auto wrote = threaded->poll_write(cx, rest);
      if (wrote.is_pending()) return false;
      if (!*wrote) return failure = wrote->error(), true;
      rest = rest.subspan(**wrote);
    }
    auto flushed = threaded->poll_flush(cx);
    if (flushed.is_pending()) return false;
    if (!*flushed) failure = flushed->error();
    return true;
  }));
  ASSERT_TRUE(failure) << "writing towards a departed end succeeded";
  EXPECT_EQ(failure->kind(), IoErrorKind::BrokenPipe);
}

// Dropped while its thread waits on the inner stream, the stream stops the thread and lets go
// of the inner stream: the far end then sees its peer gone.
TEST(ThreadedStreamTest, DroppingTheStreamStopsItsThreadAndDropsTheInnerStream) {
  auto pipe = memory_pipe(1024);
  StreamBox threaded = drive_on_own_thread(std::move(pipe.left), 4096);
  CountingWaker idle;
  Context idle_cx = idle.context();
  std::uint8_t byte = 0;
  EXPECT_TRUE(threaded->poll_read(idle_cx, MutableByteSpan(&byte, 1)).is_pending());
  threaded.reset();
  auto got = pipe.right->poll_read(idle_cx, MutableByteSpan(&byte, 1));
  ASSERT_TRUE(got.is_ready());
  EXPECT_TRUE(got->has_value() && **got == 0);
}

// A waker that owns the stream it waits on, as a task owns its connection: when the thread
// wakes it and lets go of it, the stream's last owner goes on the stream's own thread.
class OwningWaker final : public WakeTarget {
 public:
  OwningWaker(StreamBox stream, std::promise<std::thread::id>& dropped_on) : stream(std::move(stream)), dropped_on_(dropped_on) {}
  ~OwningWaker() override {
    stream.reset();
    dropped_on_.set_value(std::this_thread::get_id());
  }
  void wake() override {}
  StreamBox stream;

 private:
  std::promise<std::thread::id>& dropped_on_;
};

// Dropped on its own thread, the stream cannot wait for that thread to end: it lets it end
// alone, and the inner stream still goes.
TEST(ThreadedStreamTest, DroppedOnItsOwnThreadTheStreamLetsTheThreadEndAlone) {
  auto pipe = memory_pipe(1024);
  std::promise<std::thread::id> dropped_on;
  auto future_drop = dropped_on.get_future();
  {
    auto owner = std::make_shared<OwningWaker>(drive_on_own_thread(std::move(pipe.left), 4096), dropped_on);
    Context cx{Waker(owner)};
    std::uint8_t byte = 0;
    ASSERT_TRUE(owner->stream->poll_read(cx, MutableByteSpan(&byte, 1)).is_pending());
  }
  CountingWaker idle;
  Context idle_cx = idle.context();
  ASSERT_TRUE(pipe.right->poll_write(idle_cx, as_bytes("x")).is_ready());
  ASSERT_EQ(future_drop.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stream was never dropped";
  EXPECT_NE(future_drop.get(), std::this_thread::get_id()) << "the stream was not dropped on its thread";
  auto signal = wake_signal();
  ASSERT_TRUE(signal->drive([&](Context& cx) {
    std::uint8_t byte = 0;
    auto got = pipe.right->poll_read(cx, MutableByteSpan(&byte, 1));
    return got.is_ready() && got->has_value() && **got == 0;
  })) << "the inner stream outlived the stream";
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A socket below the thread reports its readiness to the thread itself: bytes cross both ways
// while the loop the sockets were registered with never runs. Closed and dropped, a socket
// goes back to that loop and lingers there until its peer ends its side. Once all is gone, so
// are the threads' own io_contexts and their descriptors.
void cross_and_linger() {
  asio::io_context io;
  auto timers = std::make_shared<ManualTimerSource>();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  auto socket = [&](int fd) -> StreamBox {
    auto registered = FdReadiness::register_fd(io, UniqueFd(fd));
    EXPECT_TRUE(registered);
    return std::make_unique<TcpStream>(std::move(*registered), io, timers);
  };
  StreamBox near = drive_on_own_thread(socket(fds[0]), 64 * 1024);
  StreamBox far = drive_on_own_thread(socket(fds[1]), 64 * 1024);
  const Bytes up = pattern(3 << 20, 5), down = pattern(2 << 20, 6);
  Pump near_pump{.stream = *near, .out = up}, far_pump{.stream = *far, .out = down};
  auto signal = wake_signal();
  const bool crossed = signal->drive([&](Context& cx) {
    near_pump.step(cx);
    far_pump.step(cx);
    if (near_pump.out.empty()) (void)near->poll_close(cx);
    return far_pump.ended && near_pump.in.size() == down.size();
  });
  ASSERT_TRUE(crossed) << "stopped with " << near_pump.in.size() << " and " << far_pump.in.size() << " bytes in";
  EXPECT_FALSE(near_pump.error || far_pump.error);
  EXPECT_TRUE(near_pump.in == down);
  EXPECT_TRUE(far_pump.in == up);

  near.reset();
  io.poll();
  ASSERT_EQ(task_polls(io).size(), 1u) << "the closed socket does not linger on the loop";
  ASSERT_TRUE(signal->drive([&](Context& cx) { return far->poll_close(cx).is_ready(); }));
  EXPECT_TRUE(testing::run_until(io, [&] { return task_polls(io).empty(); }))
      << "the lingering socket did not see its peer end";
}

TEST(ThreadedStreamTest, ASocketBelowWaitsOnTheThreadAndLingersOnTheLoopAfterIt) {
  const std::size_t before = open_descriptors();
  cross_and_linger();
  EXPECT_EQ(open_descriptors(), before) << "descriptors outlive the streams";
}

}  // namespace
}  // namespace corvetail::p2p
