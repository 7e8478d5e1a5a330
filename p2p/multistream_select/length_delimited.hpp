#pragma once
// LengthDelimited: cuts a byte stream into frames of 0 to 16383 bytes, each preceded by its
// length as a 1- or 2-byte unsigned varint.
//
// It never asks the stream for more bytes than the current frame still needs, so once
// negotiation is over `into_inner` hands the stream on with nothing after the last frame
// consumed. Writing: `poll_ready`, then `start_send(frame)`; `poll_flush` sends what is queued.
#include <array>
#include <cstdint>
#include <optional>

#include "p2p/core/async_stream.hpp"

namespace corvetail::p2p {

inline constexpr std::size_t kMaxFrameLength = 16383;

class LengthDelimited {
 public:
  explicit LengthDelimited(StreamBox inner);

  /// A frame, or nullopt at the end of the stream between frames.
  PollIo<std::optional<Bytes>> poll_next(Context& cx);

  PollIo<void> poll_ready(Context& cx);
  IoResult<void> start_send(ByteView frame);
  PollIo<void> poll_write_buffer(Context& cx);
  PollIo<void> poll_flush(Context& cx);
  PollIo<void> poll_close(Context& cx);
  /// Drains the queued frames, then writes `bytes` unframed.
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes);

  bool write_buffer_empty() const { return write_buffer_.empty(); }
  /// The stream; fails (dropping it) when queued frames were never written.
  IoResult<StreamBox> into_inner() &&;

 private:
  PollIo<std::optional<Bytes>> poll_length(Context& cx);
  PollIo<std::optional<Bytes>> poll_body(Context& cx);

  StreamBox inner_;
  Bytes read_buffer_;
  Bytes write_buffer_;
  bool awaiting_data_ = false;
  std::array<std::uint8_t, 2> prefix_{};
  std::size_t count_ = 0;   // prefix bytes or body bytes read so far
  std::size_t length_ = 0;  // body length while awaiting data
};

}  // namespace corvetail::p2p
