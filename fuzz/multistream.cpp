// Fuzzes the multistream-select frame reader and message decoder: arbitrary bytes arrive on a
// stream; every frame read is decoded, until the stream ends or fails.
#include <cstddef>
#include <cstdint>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/length_delimited.hpp"
#include "p2p/multistream_select/protocol.hpp"

using namespace corvetail::p2p;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvetail::ByteView input(data, size);
  (void)MultistreamMessage::decode(input);

  auto pipe = memory_pipe(size + 1);
  CountingWaker waker;
  Context cx = waker.context();
  if (size > 0) (void)pipe.right->poll_write(cx, input);
  (void)pipe.right->poll_close(cx);

  LengthDelimited framed(std::move(pipe.left));
  for (;;) {
    auto frame = framed.poll_next(cx);
    if (frame.is_pending() || !frame->has_value() || !frame->value().has_value()) break;
    auto message = MultistreamMessage::decode(*frame->value());
    if (message) {
      corvetail::Bytes encoded;
      message->encode(encoded);
      auto again = MultistreamMessage::decode(encoded);
      if (!again || !(*again == *message)) __builtin_trap();
    }
  }
  return 0;
}
