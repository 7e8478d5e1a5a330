// Fuzzes multistream-select with arbitrary bytes from the remote: the frame reader and
// message decoder (whose round trip must hold), then the listener and the dialer driven over
// the same bytes until they finish or wait. No input may stop the program.
#include <cstddef>
#include <cstdint>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/dialer_select.hpp"
#include "p2p/multistream_select/length_delimited.hpp"
#include "p2p/multistream_select/listener_select.hpp"

using namespace corvetail::p2p;

namespace {

/// A stream that has received `input` from the remote, which then went away.
StreamBox stream_with(corvetail::ByteView input, Context& cx) {
  auto pipe = memory_pipe(input.size() + 1);
  if (!input.empty()) (void)pipe.right->poll_write(cx, input);
  return std::move(pipe.left);
}

void read_frames(corvetail::ByteView input, Context& cx) {
  LengthDelimited framed(stream_with(input, cx));
  for (;;) {
    auto frame = framed.poll_next(cx);
    if (frame.is_pending() || !frame->has_value() || !frame->value().has_value()) return;
    auto message = MultistreamMessage::decode(*frame->value());
    if (!message) continue;
    corvetail::Bytes encoded;
    message->encode(encoded);
    auto again = MultistreamMessage::decode(encoded);
    if (!again || !(*again == *message)) __builtin_trap();
  }
}

template <class Negotiation>
void drive_once(Negotiation negotiation, Context& cx) {
  auto polled = negotiation.poll(cx);
  if (polled.is_ready() && polled->has_value()) {
    std::uint8_t buffer[64];
    (void)polled->value().stream->poll_read(cx, buffer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvetail::ByteView input(data, size);
  CountingWaker waker;
  Context cx = waker.context();
  (void)MultistreamMessage::decode(input);
  read_frames(input, cx);
  drive_once(listener_select(stream_with(input, cx), {"/noise", "/yamux/1.0.0"}), cx);
  drive_once(dialer_select(stream_with(input, cx), {"/a", "/noise"}, Version::V1), cx);
  drive_once(dialer_select(stream_with(input, cx), {"/noise"}, Version::V1Lazy), cx);
  return 0;
}
