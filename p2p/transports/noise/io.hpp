#pragma once
// The encrypted byte stream of a Noise-secured connection. Small writes are gathered into
// frames of up to MAX_FRAME_PLAINTEXT bytes; a frame leaves on the write after the one that
// filled it, or on flush. A write that brings a whole frame's bytes while none are gathered is
// encrypted from the caller's bytes at once, and held back until then. Reads into a buffer
// that holds a frame's whole plaintext get it decrypted there; smaller reads take their part of
// a frame decrypted in place.
#include "p2p/core/async_stream.hpp"
#include "p2p/transports/noise/io/framed.hpp"

namespace corvetail::p2p::noise {

class Output final : public AsyncStream {
 public:
  explicit Output(Framed framed) : framed_(std::move(framed)) {}

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override;
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override;
  PollIo<void> poll_flush(Context& cx) override;
  PollIo<void> poll_close(Context& cx) override;

 private:
  /// Queues the frame under way, gathered or held, once the queue is below its high-water mark.
  PollIo<void> queue_frame(Context& cx);

  Framed framed_;
  ByteView inbound_;  // the unread rest of a frame decrypted in place
  RawBytes outbound_frame_;
  std::size_t outbound_len_ = 0;
};

}  // namespace corvetail::p2p::noise
