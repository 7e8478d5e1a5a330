#include "p2p/core/threaded_stream.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "p2p/core/read_ahead_lender.hpp"
#include "p2p/core/thread_reactor.hpp"
#include "p2p/util/byte_ring.hpp"
#include "p2p/util/openssl_config.hpp"

namespace corvetail::p2p {
namespace {

// Everything the owner and the thread share; one mutex guards it all but the ring's bytes (see
// byte_ring.hpp) and the reactor, which guards itself. Wakers taken out of a slot are woken
// after the mutex is let go.
struct Shared {
  explicit Shared(std::size_t capacity) : inbound(capacity), outbound(capacity) {}

  // The thread sleeps in its own io_context, where the socket below it reports readiness
  // straight to it; anyone else wakes it with a post.
  std::shared_ptr<asio::io_context> reactor = std::make_shared<asio::io_context>(1);
  std::mutex mutex;
  std::thread::id worker;
  bool worker_woken = false;
  bool worker_sleeps = false;
  bool wake_posted = false;
  bool stopping = false;

  ByteRing inbound;  // read ahead by the thread
  bool read_ended = false;
  std::optional<IoError> read_error;
  // The thread sleeps for want of room in `inbound`, or of bytes in `outbound`: the owner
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

  /// Under the mutex. On the thread itself (readiness met while it sleeps) no post is needed.
  void wake_worker() {
    worker_woken = true;
    if (!worker_sleeps || wake_posted || std::this_thread::get_id() == worker) return;
    wake_posted = true;
    asio::post(*reactor, [] {});
  }
  std::uint64_t written_upto() const { return outbound.consumed_total() + outbound.size(); }
};

// Weak: the waits in the thread's io_context hold this waker, and the io_context is part of
// what it would keep alive.
class WorkerWake final : public WakeTarget {
 public:
  explicit WorkerWake(const std::shared_ptr<Shared>& shared) : shared_(shared) {}
  void wake() override {
    auto shared = shared_.lock();
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    shared->wake_worker();
  }

 private:
  std::weak_ptr<Shared> shared_;
};

// The thread's side: reads the inner stream into `inbound`, writes `outbound` into it, flushes
// it whenever `outbound` runs dry, and closes it when asked.
class Worker {
 public:
  Worker(std::shared_ptr<Shared> shared, AsyncStream& inner) : shared_(std::move(shared)), inner_(inner) {}

  void run() {
    ThreadReactorScope scope(shared_->reactor);
    auto work = asio::make_work_guard(*shared_->reactor);
    Context cx(Waker(std::make_shared<WorkerWake>(shared_)));
    {
      std::lock_guard lock(shared_->mutex);
      shared_->worker = std::this_thread::get_id();
    }
    for (;;) {
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) return;
        shared_->worker_woken = false;
      }
      const bool read = read_step(cx);
      const bool wrote = write_step(cx);
      if (!read && !wrote) sleep();
    }
  }

 private:
  // One handler at a time: a readiness, or a post, either of which marks the thread woken.
  void sleep() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->worker_sleeps = true;
    }
    for (;;) {
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->worker_woken || shared_->stopping) break;
      }
      shared_->reactor->run_one();
    }
    std::lock_guard lock(shared_->mutex);
    shared_->worker_sleeps = false;
    shared_->wake_posted = false;
  }

  bool read_step(Context& cx) {
    std::span<std::uint8_t> room;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->read_ended || shared_->read_error) return false;
      room = shared_->inbound.free_run();
      if (room.empty()) {
        shared_->waits_for_room = true;
        return false;
      }
    }
    auto got = inner_.poll_read(cx, room);
    WakerSlot reader;
    {
      std::lock_guard lock(shared_->mutex);
      if (got.is_pending()) {
        if (!shared_->inbound.empty()) reader = std::exchange(shared_->reader, {});
      } else if (!*got) {
        shared_->read_error = std::move(got->error());
        reader = std::exchange(shared_->reader, {});
      } else if (**got == 0) {
        shared_->read_ended = true;
        reader = std::exchange(shared_->reader, {});
      } else {
        shared_->inbound.produced(**got);
        if (worth_a_pass(shared_->inbound)) reader = std::exchange(shared_->reader, {});
      }
    }
    reader.wake();
    return got.is_ready();
  }

  // Every pass of the owner's task costs the same however few bytes it finds, so while the
  // inner stream keeps delivering, the owner is woken only once a good part of the ring is
  // filled; a pause in the delivery wakes it at once.
  static bool worth_a_pass(const ByteRing& ring) { return ring.size() >= ring.capacity() / 4; }

  bool write_step(Context& cx) {
    ByteView bytes;
    std::uint64_t position = 0;
    bool unflushed = false;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->stopping || shared_->write_error || shared_->closed) return false;
      bytes = shared_->outbound.filled_run();
      position = shared_->outbound.consumed_total();
      unflushed = shared_->flushed_upto != position;
      if (bytes.empty() && !unflushed && !shared_->close_wanted) {
        shared_->waits_for_bytes = true;
        return false;
      }
    }
    if (!bytes.empty()) return write(cx, bytes);
    if (unflushed) return flush(cx, position);
    return close(cx);
  }

  bool write(Context& cx, ByteView bytes) {
    auto wrote = inner_.poll_write(cx, bytes);
    if (wrote.is_pending()) return false;
    if (!*wrote) return fail(std::move(wrote->error()));
    if (**wrote == 0) return fail(IoError(IoErrorKind::WriteZero));
    WakerSlot waiter;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->outbound.consumed(**wrote);
      if (shared_->outbound.room() >= shared_->outbound.capacity() / 4) waiter = std::exchange(shared_->room_waiter, {});
    }
    waiter.wake();
    return true;
  }

  bool flush(Context& cx, std::uint64_t position) {
    auto flushed = inner_.poll_flush(cx);
    if (flushed.is_pending()) return false;
    if (!*flushed) return fail(std::move(flushed->error()));
    return finish_flush([&] { shared_->flushed_upto = position; });
  }

  bool close(Context& cx) {
    auto closed = inner_.poll_close(cx);
    if (closed.is_pending()) return false;
    if (!*closed) return fail(std::move(closed->error()));
    return finish_flush([&] { shared_->closed = true; });
  }

  bool fail(IoError error) {
    return finish_flush([&] { shared_->write_error = std::move(error); });
  }

  template <class Record>
  bool finish_flush(Record record) {
    WakerSlot room_waiter;
    WakerSlot flush_waiter;
    {
      std::lock_guard lock(shared_->mutex);
      record();
      room_waiter = std::exchange(shared_->room_waiter, {});
      flush_waiter = std::exchange(shared_->flush_waiter, {});
    }
    room_waiter.wake();
    flush_waiter.wake();
    return true;
  }

  std::shared_ptr<Shared> shared_;
  AsyncStream& inner_;
};

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

class ThreadedStream final : public AsyncStream, public ReadAheadLender {
 public:
  ThreadedStream(StreamBox inner, std::shared_ptr<Shared> shared, std::thread thread, std::optional<WorkGuard> work)
      : inner_(std::move(inner)), shared_(std::move(shared)), thread_(std::move(thread)), work_(std::move(work)) {}

  ~ThreadedStream() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopping = true;
      shared_->wake_worker();
    }
    // The last owner can be let go on the thread itself, by a waker the thread wakes: the
    // thread then sees `stopping` before it touches the inner stream again, and ends alone.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override {
    if (buffer.empty()) return IoResult<std::size_t>(0);
    auto lent = poll_lend(cx);
    if (lent.is_pending()) return pending;
    if (!*lent) return IoResult<std::size_t>(tl::unexpected(std::move(lent->error())));
    // At the end of the stream the lent view is empty and may have no storage at all.
    const std::size_t count = std::min((*lent)->size(), buffer.size());
    if (count == 0) return IoResult<std::size_t>(0);
    std::memcpy(buffer.data(), (*lent)->data(), count);
    release(count);
    return IoResult<std::size_t>(count);
  }

  bool lends() const override { return true; }

  // The thread only ever fills the ring's free part, so the filled run stays put outside the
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
    if (std::exchange(shared_->waits_for_room, false)) shared_->wake_worker();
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
    if (std::exchange(shared_->waits_for_bytes, false)) shared_->wake_worker();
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
    if (!std::exchange(shared_->close_wanted, true)) shared_->wake_worker();
    shared_->flush_waiter.register_waker(cx);
    return pending;
  }

 private:
  StreamBox inner_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::optional<WorkGuard> work_;
};

StreamBox start_thread(StreamBox inner, std::size_t buffer_size, std::optional<WorkGuard> work) {
  // The thread's OpenSSL state is freed as it ends only if OpenSSL started before it.
  load_openssl_config();
  auto shared = std::make_shared<Shared>(buffer_size);
  std::thread thread;
  try {
    thread = std::thread([shared, &stream = *inner] {
      ::pthread_setname_np(::pthread_self(), "corvetail-io");
      Worker(shared, stream).run();
    });
  } catch (const std::system_error& error) {
    spdlog::warn("[libp2p_core] connection stays on its task's thread: {}", error.what());
    return inner;
  }
  return std::make_unique<ThreadedStream>(std::move(inner), std::move(shared), std::move(thread), std::move(work));
}

}  // namespace

StreamBox drive_on_own_thread(StreamBox inner, std::size_t buffer_size) {
  return start_thread(std::move(inner), buffer_size, std::nullopt);
}

StreamBox drive_on_own_thread(StreamBox inner, asio::io_context& io, std::size_t buffer_size) {
  return start_thread(std::move(inner), buffer_size, asio::make_work_guard(io));
}

}  // namespace corvetail::p2p
