#pragma once
// AsyncStream: a non-blocking byte stream, read and written by polling.
//
// Each operation completes (value or IoError) or answers pending after registering the
// caller's waker, so the task is polled again when the stream can go on:
//   poll_read(cx, buffer)  -> bytes read; 0 means the remote has ended its direction
//   poll_write(cx, bytes)  -> bytes accepted (0 only for an empty input, else an error)
//   poll_flush(cx)         -> everything accepted has been handed to the layer below
//   poll_close(cx)         -> flushed, then the sending direction is shut
// Streams are owned through StreamBox (one owner at a time) and stack: a stream wraps the
// StreamBox below it. The vectored forms default to the first non-empty buffer.
//   poll_read_append(cx, out, most) -> as poll_read, onto the end of `out`; a stream that holds
//                          the bytes already copies them there, instead of into room that is
//                          zero-filled first (which costs a large read as much as its copy)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "p2p/core/io_error.hpp"
#include "p2p/core/poll.hpp"
#include "p2p/core/waker.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

template <class T>
using PollIo = Poll<IoResult<T>>;

using MutableByteSpan = std::span<std::uint8_t>;

class AsyncStream {
 public:
  virtual ~AsyncStream() = default;

  virtual PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) = 0;
  virtual PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) = 0;
  virtual PollIo<void> poll_flush(Context& cx) = 0;
  virtual PollIo<void> poll_close(Context& cx) = 0;

  virtual PollIo<std::size_t> poll_read_vectored(Context& cx, std::span<const MutableByteSpan> buffers) {
    for (auto buffer : buffers) {
      if (!buffer.empty()) return poll_read(cx, buffer);
    }
    return poll_read(cx, MutableByteSpan{});
  }
  /// Reads at most `most` bytes onto the end of `out`; 0 means the remote has ended its
  /// direction (or `most` was 0). `out` keeps its size when the read fails or is pending.
  virtual PollIo<std::size_t> poll_read_append(Context& cx, Bytes& out, std::size_t most);
  virtual PollIo<std::size_t> poll_write_vectored(Context& cx, std::span<const ByteView> buffers) {
    for (auto buffer : buffers) {
      if (!buffer.empty()) return poll_write(cx, buffer);
    }
    return poll_write(cx, ByteView{});
  }
};

using StreamBox = std::unique_ptr<AsyncStream>;

}  // namespace corvetail::p2p
