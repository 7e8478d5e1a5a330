#pragma once
// FramedStream: one relay or hole-punching stream seen as a sequence of frames. It owns the
// stream, keeps the bytes read ahead of the next frame, and can give the stream back with
// those bytes once an exchange is over (a circuit then carries plain bytes on it).
//
// Reading pulls at most 8192 bytes per read and decodes in place, so one read may yield several
// frames in turn. Sending queues one frame; `poll_flush` writes it out and flushes the stream.
// Every operation is polled from the owning task; nothing here blocks or locks.
#include <cstddef>
#include <variant>

#include <tl/expected.hpp>

#include "p2p/core/async_stream.hpp"
#include "p2p/protocols/relay/relay_frame.hpp"

namespace corvetail::p2p::relay {

/// The stream ended cleanly between two frames.
struct EndOfStream {};

using NextBody = std::variant<FrameBody, EndOfStream, CodecError>;
using SendResult = tl::expected<void, CodecError>;

class FramedStream {
 public:
  FramedStream(StreamBox stream, std::size_t max_body = kMaxFrameBody)
      : stream_(std::move(stream)), max_body_(max_body) {}

  /// The next frame's body, the clean end of the stream, or why no frame can come.
  Poll<NextBody> poll_next(Context& cx);

  /// Queues one frame behind whatever is still unwritten.
  void start_send(ByteView body);
  /// Writes every queued frame and flushes the stream.
  Poll<SendResult> poll_flush(Context& cx);
  /// Flushes, then closes the sending direction.
  Poll<SendResult> poll_close(Context& cx);

  struct Parts {
    StreamBox stream;
    Bytes read_ahead;  // bytes received past the last frame taken
  };
  /// Gives the stream back; only after a flush completed, so nothing waits to be written.
  Parts into_parts() &&;

 private:
  StreamBox stream_;
  std::size_t max_body_;
  Bytes read_buffer_;
  Bytes write_buffer_;
};

}  // namespace corvetail::p2p::relay
