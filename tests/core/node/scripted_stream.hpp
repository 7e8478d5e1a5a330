#pragma once
// A substream for codec tests: reads come from a fixed script of bytes, at most `chunk`
// bytes at a time and every other read pending (after waking), so readers must resume
// mid-element; the end of the script reads as the end of the stream. Writes are kept.
#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core::testing {

class ScriptedStream final : public p2p::AsyncStream {
 public:
  explicit ScriptedStream(Bytes script = {}, std::size_t chunk = 3) : script_(std::move(script)), chunk_(chunk) {}

  p2p::PollIo<std::size_t> poll_read(p2p::Context& cx, p2p::MutableByteSpan buffer) override {
    if (stall_next_) {
      stall_next_ = false;
      cx.waker().wake();
      return p2p::pending;
    }
    stall_next_ = true;
    std::size_t count = std::min({buffer.size(), chunk_, script_.size() - consumed_});
    std::copy_n(script_.begin() + static_cast<std::ptrdiff_t>(consumed_), count, buffer.begin());
    consumed_ += count;
    return count;
  }
  p2p::PollIo<std::size_t> poll_write(p2p::Context& cx, ByteView bytes) override {
    if (stall_next_) {
      stall_next_ = false;
      cx.waker().wake();
      return p2p::pending;
    }
    stall_next_ = true;
    std::size_t count = std::min(bytes.size(), chunk_ * 1000);
    written_.insert(written_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }
  p2p::PollIo<void> poll_flush(p2p::Context&) override { return p2p::IoResult<void>{}; }
  p2p::PollIo<void> poll_close(p2p::Context&) override {
    closed_ = true;
    return p2p::IoResult<void>{};
  }

  std::size_t consumed() const { return consumed_; }
  const Bytes& written() const { return written_; }
  bool closed() const { return closed_; }

 private:
  Bytes script_;
  std::size_t chunk_;
  std::size_t consumed_ = 0;
  bool stall_next_ = true;
  Bytes written_;
  bool closed_ = false;
};

/// Polls until ready; every pending poll must have asked to be woken, else the run stops.
template <class T>
T drive(p2p::Future<T>& future) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  while (true) {
    int wakes_before = waker.count();
    auto polled = future.poll(cx);
    if (polled.is_ready()) return polled.take();
    if (waker.count() == wakes_before) throw std::logic_error("pending without a wake-up");
  }
}

/// Big-endian encodings for building scripts by hand.
inline void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline void put_u64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline void put_field(Bytes& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace corvetail::core::testing
