#pragma once
// Fuzzing a node codec: the input is the substream, delivered in small pieces. A request or
// response that reads must write back to bytes that read the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::fuzzing {

class InputStream final : public p2p::AsyncStream {
 public:
  explicit InputStream(ByteView input) : input_(input) {}
  p2p::PollIo<std::size_t> poll_read(p2p::Context&, p2p::MutableByteSpan buffer) override {
    std::size_t count = std::min({buffer.size(), input_.size(), std::size_t{5}});
    std::copy_n(input_.begin(), count, buffer.begin());
    input_ = input_.subspan(count);
    return count;
  }
  p2p::PollIo<std::size_t> poll_write(p2p::Context&, ByteView bytes) override {
    written.insert(written.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  p2p::PollIo<void> poll_flush(p2p::Context&) override { return p2p::IoResult<void>{}; }
  p2p::PollIo<void> poll_close(p2p::Context&) override { return p2p::IoResult<void>{}; }
  Bytes written;

 private:
  ByteView input_;
};

template <class T>
T run(p2p::Future<T>& future) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = future.poll(cx);
  if (polled.is_pending()) std::abort();  // the input stream never waits
  return polled.take();
}

/// Reads with `read`; what reads must survive `write` then `read` unchanged.
template <class Read, class Write>
void check_round_trip(ByteView input, Read read, Write write) {
  InputStream stream(input);
  auto reader = read(stream);
  auto message = run(*reader);
  if (!message) return;
  InputStream out({});
  auto writer = write(out, *message);
  if (!run(*writer)) std::abort();
  InputStream again(out.written);
  auto reread = read(again);
  if (run(*reread) != message) std::abort();
}

/// Both directions of a codec over the same input.
template <class Codec>
void fuzz_codec(ByteView input) {
  const Codec codec;
  check_round_trip(
      input, [&](auto& s) { return codec.read_request(s); },
      [&](auto& s, auto m) { return codec.write_request(s, m); });
  check_round_trip(
      input, [&](auto& s) { return codec.read_response(s); },
      [&](auto& s, auto m) { return codec.write_response(s, m); });
}

}  // namespace corvetail::fuzzing
