// Fuzzes the history sync codec: the input is the substream, delivered in small pieces.
// A request or response that reads must write back to bytes that read the same, and the
// record lists it carries must unpack without fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/node/sync_codec.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "p2p/core/counting_waker.hpp"

using namespace corvetail;
using namespace corvetail::core;

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const HistorySyncCodec codec;
  ByteView input(data, size);

  InputStream request_stream(input);
  auto request_reader = codec.read_request(request_stream);
  if (auto request = run(*request_reader)) {
    InputStream out({});
    auto writer = codec.write_request(out, *request);
    if (!run(*writer)) std::abort();
    InputStream again(out.written);
    auto reread = codec.read_request(again);
    if (run(*reread) != request) std::abort();
  }

  InputStream response_stream(input);
  auto response_reader = codec.read_response(response_stream);
  if (auto response = run(*response_reader)) {
    InputStream out({});
    auto writer = codec.write_response(out, *response);
    if (!run(*writer)) std::abort();
    InputStream again(out.written);
    auto reread = codec.read_response(again);
    if (run(*reread) != response) std::abort();
  }

  (void)unpack_messages(input);
  (void)unpack_likes(input);
  (void)unpack_reports(input);
  (void)unpack_key_events(input);
  return 0;
}
