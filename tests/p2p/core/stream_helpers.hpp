#pragma once
// Helpers for tests that play the remote end of a stream by hand.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::p2p::testing {

/// The future's output when one poll finishes it; nothing while it is pending.
template <class T>
std::optional<T> poll_once(BoxFuture<T>& future) {
  CountingWaker waker;
  Context cx = waker.context();
  auto polled = future->poll(cx);
  if (polled.is_pending()) return std::nullopt;
  return polled.take();
}

/// Everything the stream has ready now (stops at pending or at the end).
inline std::string read_available(AsyncStream& stream) {
  CountingWaker waker;
  Context cx = waker.context();
  std::string out;
  std::uint8_t buffer[4096];
  for (;;) {
    auto got = stream.poll_read(cx, buffer);
    if (got.is_pending() || !got->has_value() || **got == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), **got);
  }
}

/// True when the stream has ended (reads 0 now).
inline bool at_end(AsyncStream& stream) {
  CountingWaker waker;
  Context cx = waker.context();
  std::uint8_t byte;
  auto got = stream.poll_read(cx, MutableByteSpan(&byte, 1));
  return got.is_ready() && got->has_value() && **got == 0;
}

/// Writes all bytes; the stream must have room for them.
inline void write_now(AsyncStream& stream, std::string_view bytes) {
  CountingWaker waker;
  Context cx = waker.context();
  while (!bytes.empty()) {
    auto wrote = stream.poll_write(cx, as_bytes(bytes));
    if (wrote.is_pending() || !wrote->has_value() || **wrote == 0) throw std::runtime_error("write_now: no room");
    bytes.remove_prefix(**wrote);
  }
}

inline void close_now(AsyncStream& stream) {
  CountingWaker waker;
  Context cx = waker.context();
  (void)stream.poll_close(cx);
}

/// A stream over another whose writes can be made to accept 0 bytes.
class ZeroWriteStream final : public AsyncStream {
 public:
  explicit ZeroWriteStream(StreamBox inner) : inner_(std::move(inner)) {}
  bool zero_writes = false;

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override { return inner_->poll_read(cx, buffer); }
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override {
    if (zero_writes) return std::size_t{0};
    return inner_->poll_write(cx, bytes);
  }
  PollIo<void> poll_flush(Context& cx) override { return inner_->poll_flush(cx); }
  PollIo<void> poll_close(Context& cx) override { return inner_->poll_close(cx); }

 private:
  StreamBox inner_;
};

}  // namespace corvetail::p2p::testing
