#include "p2p/core/offloaded_stream.hpp"

#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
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

// Polls `step` only when woken, as an executor does, so that a wake-up the stream forgets to
// give shows as a test that stops moving rather than as one that passes by polling again
// anyway. Between polls `io`, the streams' home, runs on this thread: light passes run there,
// heavy ones on the pool. False when a wait for a wake-up outlasts the bound.
bool drive(asio::io_context& io, const std::function<bool(Context&)>& step) {
  testing::LoopWaker waker(io);
  Context cx = waker.context();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int wakes = waker.count();
    if (step(cx)) return true;
    while (waker.count() == wakes) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io.restart();
      io.run_one_for(std::chrono::milliseconds(20));
    }
  }
}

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

// Light: rings smaller than the work a pass takes to the pool, so every pass runs at home.
// Heavy: writes of more than that, which go to the pool.
struct Load {
  const char* name;
  std::size_t ring;
  std::size_t pipe;
  bool on_pool;
};
constexpr Load kLoads[] = {{"light", 4096, 1500, false}, {"heavy", 256 * 1024, 64 * 1024, true}};
void PrintTo(const Load& load, std::ostream* out) { *out << load.name; }

class OffloadedStreamTest : public ::testing::TestWithParam<Load> {
 protected:
  asio::io_context io;
  ElasticPool pool{"test-offload", 2};
};

INSTANTIATE_TEST_SUITE_P(Loads, OffloadedStreamTest, ::testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// A ring far smaller than what crosses makes every wrap and every wait for room or bytes
// happen, on both sides at once. Light work never starts a thread of the pool; heavy work
// runs there.
TEST_P(OffloadedStreamTest, BytesCrossBothWaysAtOnceThroughRingsSmallerThanThem) {
  auto pipe = memory_pipe(GetParam().pipe);
  StreamBox offloaded = offload_stream(std::move(pipe.left), io, pool, GetParam().ring);
  const Bytes up = pattern(3 << 20, 1), down = pattern(2 << 20, 2);
  Pump near{.stream = *offloaded, .out = up}, far{.stream = *pipe.right, .out = down};
  const bool done = drive(io, [&](Context& cx) {
    near.step(cx);
    far.step(cx);
    if (far.out.empty()) (void)pipe.right->poll_close(cx);
    if (near.out.empty()) (void)offloaded->poll_close(cx);
    return near.ended && far.ended;
  });
  ASSERT_TRUE(done) << "stopped with " << near.in.size() << " and " << far.in.size() << " bytes in";
  EXPECT_FALSE(near.error || far.error);
  EXPECT_TRUE(near.in == down);
  EXPECT_TRUE(far.in == up);
  EXPECT_EQ(pool.threads() > 0, GetParam().on_pool) << "pool threads: " << pool.threads();
}

// Lent in place and released a part at a time, the read-ahead comes in order, and the end
// after it; each release makes room for the driver to read on.
TEST_P(OffloadedStreamTest, ReadAheadLentInPlaceComesInOrderAndTheEndAfterIt) {
  auto pipe = memory_pipe(GetParam().pipe);
  StreamBox offloaded = offload_stream(std::move(pipe.left), io, pool, GetParam().ring);
  const Bytes down = pattern(1 << 20, 5);
  Pump near{.stream = *offloaded, .lend = true}, far{.stream = *pipe.right, .out = down};
  const bool done = drive(io, [&](Context& cx) {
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
TEST_P(OffloadedStreamTest, FlushAndCloseAreDoneOnlyOnceTheDriverHasPassedThemOn) {
  auto pipe = memory_pipe(256 * 1024);
  StreamBox offloaded = offload_stream(std::move(pipe.left), io, pool, GetParam().ring);
  const Bytes sent = pattern(200000, 3);
  ByteView rest(sent);
  ASSERT_TRUE(drive(io, [&](Context& cx) {
    while (!rest.empty()) {
      auto wrote = offloaded->poll_write(cx, rest);
      if (wrote.is_pending()) return false;
      rest = rest.subspan(**wrote);
    }
    auto flushed = offloaded->poll_flush(cx);
    return flushed.is_ready() && flushed->has_value();
  }));
  Pump far{.stream = *pipe.right};
  CountingWaker idle;
  Context idle_cx = idle.context();
  far.step(idle_cx);
  EXPECT_TRUE(far.in == sent) << far.in.size() << " of " << sent.size() << " bytes below after the flush";

  ASSERT_TRUE(drive(io, [&](Context& cx) { return offloaded->poll_close(cx).is_ready(); }));
  far.step(idle_cx);
  EXPECT_TRUE(far.ended);
  auto late = offloaded->poll_write(idle_cx, as_bytes("late"));
  ASSERT_TRUE(late.is_ready());
  ASSERT_FALSE(late->has_value());
  EXPECT_EQ(late->error().kind(), IoErrorKind::BrokenPipe);
}

// What the far end does reaches the owner: its end of writing after the bytes before it (a
// read after the end answers it again), and a failure to write towards it once it is gone.
TEST_P(OffloadedStreamTest, TheFarEndsEndAndDepartureReachTheOwner) {
  auto pipe = memory_pipe(1024);
  StreamBox offloaded = offload_stream(std::move(pipe.left), io, pool, GetParam().ring);
  CountingWaker idle;
  Context idle_cx = idle.context();
  ASSERT_TRUE(pipe.right->poll_write(idle_cx, as_bytes("last words")).is_ready());
  ASSERT_TRUE(pipe.right->poll_close(idle_cx).is_ready());
  Pump near{.stream = *offloaded};
  ASSERT_TRUE(drive(io, [&](Context& cx) {
    near.step(cx);
    return near.ended;
  }));
  EXPECT_EQ(as_text(near.in), "last words");
  std::uint8_t byte = 0;
  auto again = offloaded->poll_read(idle_cx, MutableByteSpan(&byte, 1));
  ASSERT_TRUE(again.is_ready());
  EXPECT_TRUE(again->has_value() && **again == 0);

  pipe.right.reset();
  const Bytes sent = pattern(100000, 4);
  ByteView rest(sent);
  std::optional<IoError> failure;
  ASSERT_TRUE(drive(io, [&](Context& cx) {
    while (!rest.empty()) {
      auto wrote = offloaded->poll_write(cx, rest);
      if (wrote.is_pending()) return false;
      if (!*wrote) return failure = wrote->error(), true;
      rest = rest.subspan(**wrote);
    }
    auto flushed = offloaded->poll_flush(cx);
    if (flushed.is_pending()) return false;
    if (!*flushed) failure = flushed->error();
    return true;
  }));
  ASSERT_TRUE(failure) << "writing towards a departed end succeeded";
  EXPECT_EQ(failure->kind(), IoErrorKind::BrokenPipe);
}

// A pass that cannot write waits for nobody: with one thread in the pool, a stream whose far
// end read a little and then stopped leaves that thread to another stream, which moves all its
// bytes. (The reading first wakes the stalled stream's driver to a heavy pass on the pool.)
TEST(OffloadedStreamPoolTest, AStreamWhoseFarEndStopsReadingHoldsNoThreadOfThePool) {
  asio::io_context io;
  ElasticPool pool("test-offload", 1);
  auto stalled_pipe = memory_pipe(64 * 1024);
  auto moving_pipe = memory_pipe(64 * 1024);
  StreamBox stalled = offload_stream(std::move(stalled_pipe.left), io, pool, 256 * 1024);
  StreamBox moving = offload_stream(std::move(moving_pipe.left), io, pool, 256 * 1024);
  const Bytes flood = pattern(4 << 20, 7), up = pattern(8 << 20, 8), down = pattern(8 << 20, 9);
  Pump stuck{.stream = *stalled, .out = flood}, stopping{.stream = *stalled_pipe.right};
  Pump near{.stream = *moving, .out = up}, far{.stream = *moving_pipe.right, .out = down};
  const bool done = drive(io, [&](Context& cx) {
    stuck.step(cx);
    if (stopping.in.size() < 256 * 1024) stopping.step(cx);
    near.step(cx);
    far.step(cx);
    if (far.out.empty()) (void)moving_pipe.right->poll_close(cx);
    if (near.out.empty()) (void)moving->poll_close(cx);
    return near.ended && far.ended;
  });
  // A pass that waited for a far end would wait for ever once nobody reads there: their going
  // ends such a wait, so that a stalled pool shows as a failure rather than a test that hangs.
  const Bytes moved_down = std::move(near.in), moved_up = std::move(far.in);
  stalled_pipe.right.reset();
  moving_pipe.right.reset();
  ASSERT_TRUE(done) << "stopped with " << moved_down.size() << " and " << moved_up.size() << " bytes in";
  EXPECT_TRUE(moved_down == down);
  EXPECT_TRUE(moved_up == up);
  EXPECT_FALSE(stuck.out.empty()) << "the stalled stream took everything: nothing was stalled";
  EXPECT_EQ(pool.threads(), 1u);
}

// The inner stream's reads as the driver makes them: the most bytes read on `home` in a row,
// counted from the last read that found nothing or ran on another thread.
class HomeReadRecorder final : public AsyncStream {
 public:
  HomeReadRecorder(StreamBox inner, std::thread::id home) : inner_(std::move(inner)), home_(home) {}
  std::size_t longest_home_run() const { return longest_.load(); }

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override {
    auto got = inner_->poll_read(cx, buffer);
    if (std::this_thread::get_id() != home_ || got.is_pending() || !*got) {
      run_ = 0;
    } else {
      run_ += **got;
      longest_.store(std::max(longest_.load(), run_));
    }
    return got;
  }
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override { return inner_->poll_write(cx, bytes); }
  PollIo<void> poll_flush(Context& cx) override { return inner_->poll_flush(cx); }
  PollIo<void> poll_close(Context& cx) override { return inner_->poll_close(cx); }

 private:
  StreamBox inner_;
  std::thread::id home_;
  std::size_t run_ = 0;  // polled from one pass at a time
  std::atomic<std::size_t> longest_{0};
};

// A burst that follows a few small messages wakes the driver to what looks like light work.
// The pass at home takes no more of it than light work is, and the pool takes the rest: the
// owner's loop does not run the inner stream (its ciphers) over a bulk transfer's bytes.
TEST(OffloadedStreamHomeTest, ABurstAfterSmallMessagesGoesToThePoolPastLightWork) {
  asio::io_context io;
  ElasticPool pool("test-offload", 2);
  auto pipe = memory_pipe(512 * 1024);
  auto recorder = std::make_unique<HomeReadRecorder>(std::move(pipe.left), std::this_thread::get_id());
  const auto& reads = *recorder;
  StreamBox offloaded = offload_stream(std::move(recorder), io, pool, 512 * 1024);
  Pump near{.stream = *offloaded, .lend = true};
  CountingWaker idle;
  Context idle_cx = idle.context();
  Bytes expected;
  // Each round: a message of a few bytes, read in full, then a burst written at once.
  for (std::uint8_t round = 0; round < 4; ++round) {
    for (const Bytes& sent : {pattern(20, round), pattern(400 * 1024, round + 10)}) {
      auto wrote = pipe.right->poll_write(idle_cx, sent);
      ASSERT_TRUE(wrote.is_ready() && *wrote && **wrote == sent.size()) << "the pipe did not take the burst at once";
      expected.insert(expected.end(), sent.begin(), sent.end());
      ASSERT_TRUE(drive(io, [&](Context& cx) {
        near.step(cx);
        return near.in.size() == expected.size();
      })) << "round " << int(round) << ": stopped with " << near.in.size() << " of " << expected.size() << " bytes";
    }
  }
  EXPECT_FALSE(near.error);
  EXPECT_TRUE(near.in == expected);
  EXPECT_LE(reads.longest_home_run(), kOffloadBytes) << "bytes read at home in one go";
  EXPECT_GT(pool.threads(), 0u) << "the bursts never ran on the pool";
}

// Dropped while its driver waits on the inner stream, the stream lets go of the inner stream
// there and then: the far end sees its peer gone without anything else running.
TEST_P(OffloadedStreamTest, DroppingTheStreamDropsTheInnerStreamOnTheDroppingThread) {
  auto pipe = memory_pipe(1024);
  StreamBox offloaded = offload_stream(std::move(pipe.left), io, pool, GetParam().ring);
  CountingWaker idle;
  Context idle_cx = idle.context();
  std::uint8_t byte = 0;
  EXPECT_TRUE(offloaded->poll_read(idle_cx, MutableByteSpan(&byte, 1)).is_pending());
  io.poll();  // the first pass reads ahead, and waits
  offloaded.reset();
  auto got = pipe.right->poll_read(idle_cx, MutableByteSpan(&byte, 1));
  ASSERT_TRUE(got.is_ready());
  EXPECT_TRUE(got->has_value() && **got == 0);
}

// A waker that owns the stream it waits on, as a task owns its connection: when a pass wakes
// it and lets go of it, the stream's last owner goes from within that pass.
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

// Dropped from within its own pass, the stream cannot wait for that pass to end: the pass
// drops the inner stream as it ends.
TEST(OffloadedStreamDropTest, DroppedFromWithinItsOwnPassTheInnerStreamGoesAsThePassEnds) {
  asio::io_context io;
  ElasticPool pool("test-offload", 1);
  auto pipe = memory_pipe(1024);
  std::promise<std::thread::id> dropped_on;
  auto future_drop = dropped_on.get_future();
  std::thread::id home_thread;
  std::thread home([&] {
    home_thread = std::this_thread::get_id();
    auto guard = asio::make_work_guard(io);
    io.run_for(std::chrono::seconds(10));
  });
  {
    auto owner = std::make_shared<OwningWaker>(offload_stream(std::move(pipe.left), io, pool, 4096), dropped_on);
    Context cx{Waker(owner)};
    std::uint8_t byte = 0;
    ASSERT_TRUE(owner->stream->poll_read(cx, MutableByteSpan(&byte, 1)).is_pending());
  }
  CountingWaker idle;
  Context idle_cx = idle.context();
  ASSERT_TRUE(pipe.right->poll_write(idle_cx, as_bytes("x")).is_ready());
  ASSERT_EQ(future_drop.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stream was never dropped";
  const auto dropped = future_drop.get();
  std::promise<bool> inner_gone;
  // Asked on the home thread, after the pass that dropped the stream.
  asio::post(io, [&] {
    std::uint8_t byte = 0;
    auto got = pipe.right->poll_read(idle_cx, MutableByteSpan(&byte, 1));
    inner_gone.set_value(got.is_ready() && got->has_value() && **got == 0);
  });
  auto gone = inner_gone.get_future();
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  io.stop();
  home.join();
  EXPECT_EQ(dropped, home_thread) << "the stream was not dropped within its pass";
  EXPECT_TRUE(gone.get()) << "the inner stream outlived the stream";
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Sockets below offloaded streams wait on the loop they were registered with, heavy passes
// or not. Closed and dropped, a socket lingers on that loop until its peer ends its side;
// once all is gone, so are the descriptors.
void cross_and_linger(ElasticPool& pool) {
  asio::io_context io;
  auto timers = std::make_shared<ManualTimerSource>();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  auto socket = [&](int fd) -> StreamBox {
    auto registered = FdReadiness::register_fd(io, UniqueFd(fd));
    EXPECT_TRUE(registered);
    return std::make_unique<TcpStream>(std::move(*registered), io, timers);
  };
  StreamBox near = offload_stream(socket(fds[0]), io, pool, 256 * 1024);
  StreamBox far = offload_stream(socket(fds[1]), io, pool, 256 * 1024);
  const Bytes up = pattern(3 << 20, 5), down = pattern(2 << 20, 6);
  Pump near_pump{.stream = *near, .out = up}, far_pump{.stream = *far, .out = down};
  const bool crossed = drive(io, [&](Context& cx) {
    near_pump.step(cx);
    far_pump.step(cx);
    if (near_pump.out.empty()) (void)near->poll_close(cx);
    return far_pump.ended && near_pump.in.size() == down.size();
  });
  ASSERT_TRUE(crossed) << "stopped with " << near_pump.in.size() << " and " << far_pump.in.size() << " bytes in";
  EXPECT_FALSE(near_pump.error || far_pump.error);
  EXPECT_TRUE(near_pump.in == down);
  EXPECT_TRUE(far_pump.in == up);
  EXPECT_GT(pool.threads(), 0u) << "the transfer never ran on the pool";

  near.reset();
  io.poll();
  ASSERT_EQ(task_polls(io).size(), 1u) << "the closed socket does not linger on the loop";
  ASSERT_TRUE(drive(io, [&](Context& cx) { return far->poll_close(cx).is_ready(); }));
  far.reset();
  EXPECT_TRUE(testing::run_until(io, [&] { return task_polls(io).empty(); }))
      << "the lingering socket did not see its peer end";
}

TEST(OffloadedStreamSocketTest, ASocketBelowWaitsOnItsLoopAndLingersThereAfterIt) {
  ElasticPool pool("test-offload", 2);
  const std::size_t before = open_descriptors();
  cross_and_linger(pool);
  EXPECT_EQ(open_descriptors(), before) << "descriptors outlive the streams";
}

}  // namespace
}  // namespace corvetail::p2p
