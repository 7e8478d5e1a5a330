#include "p2p/core/offloaded_stream.hpp"

#include <asio/defer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "p2p/core/read_ahead_lender.hpp"
#include "p2p/util/byte_ring.hpp"

namespace corvetail::p2p {
namespace {

struct Shared;

// The pass running on this thread, if any: a stream dropped from within its own pass cannot
// wait for that pass to end.
thread_local const Shared* running_pass = nullptr;

// Everything the owner and the driver share. `mutex` guards the bookkeeping (the rings'
// positions, not their bytes: see byte_ring.hpp); `pass_mutex` is held by a pass while it
// polls the inner stream, and by the owner as it takes the inner stream away. Neither is held
// while the other is taken, except `mutex` inside a pass. Wakers taken out of a slot are woken
// after `mutex` is let go.
struct Shared : std::enable_shared_from_this<Shared> {
  Shared(StreamBox inner, asio::io_context& home, ElasticPool& pool, std::size_t capacity)
      : inbound(capacity), outbound(capacity), home(home), pool(pool), inner(std::move(inner)) {}

  std::mutex mutex;
  bool stopping = false;
  bool dropped_in_pass = false;  // the owner went from within a pass, which drops the inner stream

  ByteRing inbound;  // read ahead by the driver
  bool read_ended = false;
  std::optional<IoError> read_error;
  // The driver is asleep for want of room in `inbound`, or of bytes in `outbound`: the owner
  // wakes it only then, not on every read or write.
  bool waits_for_room = false;
  bool waits_for_bytes = false;

  ByteRing outbound;  // written by the owner
  std::uint64_t flushed_upto = 0;  // outbound position written below and flushed
  bool close_wanted = false;
  bool closed = false;
  std::optional<IoError> write_error;

  WakerSlot reader;
  WakerSlot room_waiter;
  WakerSlot flush_waiter;  // flushes and the close

  std::size_t moved_last_pass = 0;  // bytes the last pass read and wrote

  // The driver: Idle, Scheduled (a pass is queued), Running, Notified (woken while running:
  // it runs once more), as a task does (spawn.cpp).
  static constexpr int kIdle = 0, kScheduled = 1, kRunning = 2, kNotified = 3;
  std::atomic<int> state{kIdle};
  asio::io_context& home;
  ElasticPool& pool;
  Waker waker;  // the driver's own, given to the inner stream's waits; set once, before any pass
  std::mutex pass_mutex;
  StreamBox inner;  // polled by passes only

  std::uint64_t written_upto() const { return outbound.consumed_total() + outbound.size(); }

  // Under `mutex`. The work at hand decides where its pass runs.
  bool heavy() const { return moved_last_pass >= kOffloadBytes || outbound.size() >= kOffloadBytes; }

  /// Under `mutex`: the driver has something to do.
  void wake_driver() {
    if (stopping) return;
    int current = state.load();
    for (;;) {
      if (current == kIdle) {
        if (state.compare_exchange_weak(current, kScheduled)) return dispatch(heavy());
      } else if (current == kRunning) {
        if (state.compare_exchange_weak(current, kNotified)) return;
      } else {
        return;  // queued already, or to run once more
      }
    }
  }

  // A light pass is deferred: on a thread of `home` it runs right after the handler under way,
  // on that thread, instead of waking another one.
  void dispatch(bool offload) {
    if (offload && pool.submit([self = shared_from_this()] { self->run(kPassBudget); })) return;
    asio::defer(home, [self = shared_from_this()] { self->run(kOffloadBytes); });
  }

  // Whether a pass is light is known only from the work before it: bytes that reached the
  // inner stream since, or a burst that starts as a stream wakes from a few small messages, can
  // be far more. A pass at home therefore moves no more than light work would; past that it
  // ends unfinished, and the next pass, heavy by what this one moved, goes to the pool. The
  // owner's loop thus never runs the ciphers over a bulk transfer's bytes.
  void run(std::size_t budget) {
    state.store(kRunning);
    bool unfinished = false;
    StreamBox orphan;
    {
      std::lock_guard pass(pass_mutex);
      if (inner) {
        running_pass = this;
        unfinished = pass_over(budget);
        running_pass = nullptr;
      }
      std::lock_guard lock(mutex);
      if (dropped_in_pass) orphan = std::move(inner);
    }
    std::lock_guard lock(mutex);
    if (stopping) return state.store(kIdle);
    int expected = kRunning;
    if (unfinished || !state.compare_exchange_strong(expected, kIdle)) {
      state.store(kScheduled);
      dispatch(heavy());
    }
  }

  // Reads and writes until neither can go on, or `budget` bytes have moved (true: work is
  // left). No single read or write takes more than what is left of the budget.
  bool pass_over(std::size_t budget) {
    Context cx(waker);
    std::size_t moved = 0;
    bool unfinished = false;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      const bool read = read_step(cx, moved, budget);
      const bool wrote = moved < budget && write_step(cx, moved, budget);
      if (!read && !wrote) break;
      if (moved >= budget) {
        unfinished = true;
        break;
      }
    }
    std::lock_guard lock(mutex);
    moved_last_pass = moved;
    return unfinished;
  }

  bool read_step(Context& cx, std::size_t& moved, std::size_t budget) {
    std::span<std::uint8_t> room;
    {
      std::lock_guard lock(mutex);
      if (read_ended || read_error) return false;
      room = inbound.free_run();
      if (room.empty()) {
        waits_for_room = true;
        return false;
      }
    }
    room = room.first(std::min(room.size(), budget - moved));
    auto got = inner->poll_read(cx, room);
    WakerSlot woken;
    {
      std::lock_guard lock(mutex);
      if (got.is_pending()) {
        if (!inbound.empty()) woken = std::exchange(reader, {});
      } else if (!*got) {
        read_error = std::move(got->error());
        woken = std::exchange(reader, {});
      } else if (**got == 0) {
        read_ended = true;
        woken = std::exchange(reader, {});
      } else {
        inbound.produced(**got);
        moved += **got;
        if (worth_a_pass(inbound)) woken = std::exchange(reader, {});
      }
    }
    woken.wake();
    return got.is_ready();
  }

  // Every pass of the owner's task costs the same however few bytes it finds, so while the
  // inner stream keeps delivering, the owner is woken only once a good part of the ring is
  // filled; a pause in the delivery wakes it at once.
  static bool worth_a_pass(const ByteRing& ring) { return ring.size() >= ring.capacity() / 4; }

  bool write_step(Context& cx, std::size_t& moved, std::size_t budget) {
    ByteView bytes;
    std::uint64_t position = 0;
    bool unflushed = false;
    {
      std::lock_guard lock(mutex);
      if (stopping || write_error || closed) return false;
      bytes = outbound.filled_run();
      position = outbound.consumed_total();
      unflushed = flushed_upto != position;
      if (bytes.empty() && !unflushed && !close_wanted) {
        waits_for_bytes = true;
        return false;
      }
    }
    if (!bytes.empty()) return write(cx, bytes.first(std::min(bytes.size(), budget - moved)), moved);
    if (unflushed) return flush(cx, position);
    return close(cx);
  }

  bool write(Context& cx, ByteView bytes, std::size_t& moved) {
    auto wrote = inner->poll_write(cx, bytes);
    if (wrote.is_pending()) return false;
    if (!*wrote) return fail(std::move(wrote->error()));
    if (**wrote == 0) return fail(IoError(IoErrorKind::WriteZero));
    moved += **wrote;
    WakerSlot waiter;
    {
      std::lock_guard lock(mutex);
      outbound.consumed(**wrote);
      if (outbound.room() >= outbound.capacity() / 4) waiter = std::exchange(room_waiter, {});
    }
    waiter.wake();
    return true;
  }

  bool flush(Context& cx, std::uint64_t position) {
    auto flushed = inner->poll_flush(cx);
    if (flushed.is_pending()) return false;
    if (!*flushed) return fail(std::move(flushed->error()));
    return finish_flush([&] { flushed_upto = position; });
  }

  bool close(Context& cx) {
    auto done = inner->poll_close(cx);
    if (done.is_pending()) return false;
    if (!*done) return fail(std::move(done->error()));
    return finish_flush([&] { closed = true; });
  }

  bool fail(IoError error) {
    return finish_flush([&] { write_error = std::move(error); });
  }

  template <class Record>
  bool finish_flush(Record record) {
    WakerSlot room;
    WakerSlot flushes;
    {
      std::lock_guard lock(mutex);
      record();
      room = std::exchange(room_waiter, {});
      flushes = std::exchange(flush_waiter, {});
    }
    room.wake();
    flushes.wake();
    return true;
  }
};

// Weak: the inner stream's waits hold this waker, and the inner stream is part of what it
// would keep alive.
class DriverWake final : public WakeTarget {
 public:
  explicit DriverWake(const std::shared_ptr<Shared>& shared) : shared_(shared) {}
  void wake() override {
    auto shared = shared_.lock();
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    shared->wake_driver();
  }

 private:
  std::weak_ptr<Shared> shared_;
};

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

class OffloadedStream final : public AsyncStream, public ReadAheadLender {
 public:
  explicit OffloadedStream(std::shared_ptr<Shared> shared)
      : shared_(std::move(shared)), work_(asio::make_work_guard(shared_->home)) {}

  ~OffloadedStream() override {
    const bool in_pass = running_pass == shared_.get();
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopping = true;
      shared_->dropped_in_pass = in_pass;
    }
    if (in_pass) return;
    StreamBox inner;
    {
      std::lock_guard pass(shared_->pass_mutex);
      inner = std::move(shared_->inner);
    }
  }

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override {
    if (buffer.empty()) return IoResult<std::size_t>(0);
    auto lent = poll_lend(cx);
    if (lent.is_pending()) return pending;
    if (!*lent) return IoResult<std::size_t>(tl::unexpected(std::move(lent->error())));
    if ((*lent)->empty()) return IoResult<std::size_t>(0);
    const std::size_t count = std::min((*lent)->size(), buffer.size());
    std::memcpy(buffer.data(), (*lent)->data(), count);
    release(count);
    return IoResult<std::size_t>(count);
  }

  bool lends() const override { return true; }

  // The driver only ever fills the ring's free part, so the filled run stays put outside the
  // mutex until it is released.
  PollIo<ByteView> poll_lend(Context& cx) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->inbound.empty()) {
      if (shared_->read_error) return IoResult<ByteView>(tl::unexpected(*shared_->read_error));
      if (shared_->read_ended) return IoResult<ByteView>(ByteView{});
      shared_->reader.register_waker(cx);
      return pending;
    }
    return IoResult<ByteView>(shared_->inbound.filled_run());
  }

  void release(std::size_t count) override {
    std::lock_guard lock(shared_->mutex);
    shared_->inbound.consumed(count);
    if (std::exchange(shared_->waits_for_room, false)) shared_->wake_driver();
  }

  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override {
    if (bytes.empty()) return IoResult<std::size_t>(0);
    std::span<std::uint8_t> room;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->write_error) return IoResult<std::size_t>(tl::unexpected(*shared_->write_error));
      if (shared_->close_wanted) return IoResult<std::size_t>(io_fail(IoErrorKind::BrokenPipe, "stream is closed"));
      room = shared_->outbound.free_run();
      if (room.empty()) {
        shared_->room_waiter.register_waker(cx);
        return pending;
      }
    }
    const std::size_t count = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), count);
    std::lock_guard lock(shared_->mutex);
    shared_->outbound.produced(count);
    if (std::exchange(shared_->waits_for_bytes, false)) shared_->wake_driver();
    return IoResult<std::size_t>(count);
  }

  PollIo<void> poll_flush(Context& cx) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->write_error) return IoResult<void>(tl::unexpected(*shared_->write_error));
    if (shared_->closed || shared_->flushed_upto == shared_->written_upto()) return IoResult<void>{};
    shared_->flush_waiter.register_waker(cx);
    return pending;
  }

  PollIo<void> poll_close(Context& cx) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->write_error) return IoResult<void>(tl::unexpected(*shared_->write_error));
    if (shared_->closed) return IoResult<void>{};
    if (!std::exchange(shared_->close_wanted, true)) shared_->wake_driver();
    shared_->flush_waiter.register_waker(cx);
    return pending;
  }

 private:
  std::shared_ptr<Shared> shared_;
  WorkGuard work_;
};

}  // namespace

ElasticPool& offload_pool() {
  static ElasticPool pool("corvetail-io", std::max(1u, std::thread::hardware_concurrency()));
  return pool;
}

StreamBox offload_stream(StreamBox inner, asio::io_context& home, ElasticPool& pool, std::size_t buffer_size) {
  auto shared = std::make_shared<Shared>(std::move(inner), home, pool, buffer_size);
  shared->waker = Waker(std::make_shared<DriverWake>(shared));
  // The first pass reads ahead, as the inner stream would have been read by its owner.
  {
    std::lock_guard lock(shared->mutex);
    shared->wake_driver();
  }
  return std::make_unique<OffloadedStream>(std::move(shared));
}

}  // namespace corvetail::p2p
