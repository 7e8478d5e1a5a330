#pragma once
// An in-memory duplex pipe: two connected AsyncStream ends, for tests and in-process links.
//
//   auto [left, right] = memory_pipe(64);   // each direction buffers at most 64 bytes
// What one end writes, the other reads. A full direction makes writes pending, an empty one
// makes reads pending (both wake the other side when that changes). `poll_close` ends the
// writer's direction: the reader drains what is left and then reads 0. Dropping an end closes
// its direction and makes writes towards it fail with BrokenPipe. Safe across threads.
#include <cstddef>
#include <memory>

#include "p2p/core/async_stream.hpp"

namespace corvetail::p2p {

class MemoryPipeEnd final : public AsyncStream {
 public:
  struct Shared;
  MemoryPipeEnd(std::shared_ptr<Shared> shared, int side);
  ~MemoryPipeEnd() override;
  MemoryPipeEnd(const MemoryPipeEnd&) = delete;
  MemoryPipeEnd& operator=(const MemoryPipeEnd&) = delete;

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override;
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override;
  PollIo<void> poll_flush(Context& cx) override;
  PollIo<void> poll_close(Context& cx) override;

 private:
  std::shared_ptr<Shared> shared_;
  int side_;
};

struct MemoryPipe {
  std::unique_ptr<MemoryPipeEnd> left;
  std::unique_ptr<MemoryPipeEnd> right;
};

MemoryPipe memory_pipe(std::size_t capacity = 64 * 1024);

}  // namespace corvetail::p2p
