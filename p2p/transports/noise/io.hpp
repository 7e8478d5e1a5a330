#pragma once
// The encrypted byte stream of a Noise-secured connection. Small writes are gathered into
// frames of up to MAX_FRAME_PLAINTEXT bytes; a frame is encrypted when full or on flush.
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
  Framed framed_;
  Bytes inbound_frame_;
  std::size_t inbound_pos_ = 0;
  Bytes outbound_frame_;
  std::size_t outbound_len_ = 0;
};

}  // namespace corvetail::p2p::noise
