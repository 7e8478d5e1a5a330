#pragma once
// MessageStream and MessageReader: whole multistream-select messages over LengthDelimited,
// one message per frame.
//
// The dialer and listener use a MessageStream. After an optimistic proposal the dialer turns it
// into a MessageReader (`into_reader`): the same framing and buffers, reading messages while
// the protocol's own bytes are written through it unframed.
#include <optional>

#include "p2p/multistream_select/length_delimited.hpp"
#include "p2p/multistream_select/protocol.hpp"

namespace corvetail::p2p {

/// A message, nullopt at the end of the stream between frames, or the error.
using MessageResult = tl::expected<std::optional<MultistreamMessage>, ProtocolError>;

class MessageReader {
 public:
  explicit MessageReader(LengthDelimited framed) : framed_(std::move(framed)) {}

  Poll<MessageResult> poll_next(Context& cx);
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) { return framed_.poll_write(cx, bytes); }
  PollIo<void> poll_write_buffer(Context& cx) { return framed_.poll_write_buffer(cx); }
  PollIo<void> poll_flush(Context& cx) { return framed_.poll_flush(cx); }
  PollIo<void> poll_close(Context& cx) { return framed_.poll_close(cx); }
  IoResult<StreamBox> into_inner() && { return std::move(framed_).into_inner(); }

 private:
  LengthDelimited framed_;
};

class MessageStream {
 public:
  explicit MessageStream(StreamBox inner) : framed_(std::move(inner)) {}

  Poll<MessageResult> poll_next(Context& cx);
  Poll<tl::expected<void, ProtocolError>> poll_ready(Context& cx);
  tl::expected<void, ProtocolError> start_send(const MultistreamMessage& message);
  Poll<tl::expected<void, ProtocolError>> poll_flush(Context& cx);
  Poll<tl::expected<void, ProtocolError>> poll_close(Context& cx);

  MessageReader into_reader() && { return MessageReader(std::move(framed_)); }
  IoResult<StreamBox> into_inner() && { return std::move(framed_).into_inner(); }

 private:
  LengthDelimited framed_;
};

/// Reads one frame and decodes it; shared by both classes.
Poll<MessageResult> poll_next_message(LengthDelimited& framed, Context& cx);

}  // namespace corvetail::p2p
