#pragma once
// Resumable "read exactly" and "write all, then flush" steps for poll-driven exchanges of
// fixed-size payloads. Each keeps how far it got, so a pending poll resumes where it stopped.
#include "p2p/core/async_stream.hpp"
#include "p2p/core/io_error.hpp"

namespace corvetail::p2p {

/// Fills `buffer` from the stream; an end before the last byte is unexpected end of data.
class ExactRead {
 public:
  Poll<IoResult<void>> poll(Context& cx, AsyncStream& stream, MutableByteSpan buffer) {
    while (filled_ < buffer.size()) {
      auto got = stream.poll_read(cx, buffer.subspan(filled_));
      if (got.is_pending()) return pending;
      auto count = got.take();
      if (!count) return tl::unexpected(count.error());
      if (*count == 0) return io_fail(IoErrorKind::UnexpectedEof);
      filled_ += *count;
    }
    return IoResult<void>{};
  }

 private:
  std::size_t filled_ = 0;
};

/// Writes all of `bytes`, then flushes.
class WriteAndFlush {
 public:
  Poll<IoResult<void>> poll(Context& cx, AsyncStream& stream, ByteView bytes) {
    while (written_ < bytes.size()) {
      auto wrote = stream.poll_write(cx, bytes.subspan(written_));
      if (wrote.is_pending()) return pending;
      auto count = wrote.take();
      if (!count) return tl::unexpected(count.error());
      if (*count == 0) return io_fail(IoErrorKind::WriteZero);
      written_ += *count;
    }
    return stream.poll_flush(cx);
  }

 private:
  std::size_t written_ = 0;
};

}  // namespace corvetail::p2p
