#pragma once
// The two steps every relay exchange is made of, as resumable state: sending one record
// (written, flushed, and for a final answer the sending direction closed) and reading one.
#include <optional>

#include "p2p/protocols/relay/framed_stream.hpp"
#include "p2p/protocols/relay/relay_message.hpp"

namespace corvetail::p2p::relay {

class SendStep {
 public:
  enum class Then { KeepOpen, Close };
  SendStep(ByteView body, Then then) : body_(body.begin(), body.end()), then_(then) {}

  /// Ready once the record is out (and the direction closed when asked).
  Poll<SendResult> poll(Context& cx, FramedStream& framed);

 private:
  Bytes body_;
  Then then_;
  bool queued_ = false;
};

/// One record read from the stream: the record, the clean end of the stream (nullopt), or
/// the codec's failure.
template <class Message>
using ReadOutcome = tl::expected<std::optional<Message>, CodecError>;

Poll<ReadOutcome<HopMessage>> poll_read_hop(Context& cx, FramedStream& framed);
Poll<ReadOutcome<StopMessage>> poll_read_stop(Context& cx, FramedStream& framed);

}  // namespace corvetail::p2p::relay
