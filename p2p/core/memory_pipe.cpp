#include "p2p/core/memory_pipe.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace corvetail::p2p {

namespace {
struct Direction {
  std::deque<std::uint8_t> bytes;
  bool writer_closed = false;
  bool reader_gone = false;
  WakerSlot reader;
  WakerSlot writer;
};
}  // namespace

struct MemoryPipeEnd::Shared {
  explicit Shared(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::size_t capacity;
  Direction directions[2];  // directions[i]: written by side i, read by side 1 - i
};

MemoryPipeEnd::MemoryPipeEnd(std::shared_ptr<Shared> shared, int side) : shared_(std::move(shared)), side_(side) {}

MemoryPipeEnd::~MemoryPipeEnd() {
  std::lock_guard lock(shared_->mutex);
  Direction& outgoing = shared_->directions[side_];
  Direction& incoming = shared_->directions[1 - side_];
  outgoing.writer_closed = true;
  incoming.reader_gone = true;
  outgoing.reader.wake();
  incoming.writer.wake();
}

PollIo<std::size_t> MemoryPipeEnd::poll_read(Context& cx, MutableByteSpan buffer) {
  std::lock_guard lock(shared_->mutex);
  Direction& incoming = shared_->directions[1 - side_];
  if (buffer.empty()) return std::size_t{0};
  if (incoming.bytes.empty()) {
    if (incoming.writer_closed) return std::size_t{0};
    incoming.reader.register_waker(cx);
    return pending;
  }
  std::size_t count = std::min(buffer.size(), incoming.bytes.size());
  std::copy_n(incoming.bytes.begin(), count, buffer.begin());
  incoming.bytes.erase(incoming.bytes.begin(), incoming.bytes.begin() + static_cast<std::ptrdiff_t>(count));
  incoming.writer.wake();
  return count;
}

PollIo<std::size_t> MemoryPipeEnd::poll_write(Context& cx, ByteView bytes) {
  std::lock_guard lock(shared_->mutex);
  Direction& outgoing = shared_->directions[side_];
  if (outgoing.reader_gone || outgoing.writer_closed) return io_fail(IoErrorKind::BrokenPipe);
  if (bytes.empty()) return std::size_t{0};
  std::size_t room = shared_->capacity - std::min(shared_->capacity, outgoing.bytes.size());
  if (room == 0) {
    outgoing.writer.register_waker(cx);
    return pending;
  }
  std::size_t count = std::min(room, bytes.size());
  outgoing.bytes.insert(outgoing.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
  outgoing.reader.wake();
  return count;
}

PollIo<void> MemoryPipeEnd::poll_flush(Context&) { return IoResult<void>{}; }

PollIo<void> MemoryPipeEnd::poll_close(Context&) {
  std::lock_guard lock(shared_->mutex);
  Direction& outgoing = shared_->directions[side_];
  outgoing.writer_closed = true;
  outgoing.reader.wake();
  return IoResult<void>{};
}

MemoryPipe memory_pipe(std::size_t capacity) {
  auto shared = std::make_shared<MemoryPipeEnd::Shared>(capacity);
  return {std::make_unique<MemoryPipeEnd>(shared, 0), std::make_unique<MemoryPipeEnd>(shared, 1)};
}

}  // namespace corvetail::p2p
