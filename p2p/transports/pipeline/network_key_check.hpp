#pragma once
// NetworkKeyCheck: tells a peer with another network key apart from a slow one.
//
// The private-network layer authenticates nothing: under another key the peer's bytes
// decrypt to noise, and the protocol negotiation that follows may wait for a length that
// noise announced until the connection's deadline. But on every connection of this stack the
// first thing each side sends is the framed multistream-select header, whatever its role. So
// the first bytes read must be exactly those; anything else fails the read at once with
// "peer uses another network key" (and a warning), instead of a timeout without a reason.
// Those bytes are then handed on unchanged; writes pass straight through.
#include <array>

#include "p2p/core/async_stream.hpp"

namespace corvetail::p2p {

class NetworkKeyCheck final : public AsyncStream {
 public:
  /// The framed header: its length byte, "/multistream/1.0.0" and the newline.
  static constexpr std::size_t kExpectedSize = 20;

  explicit NetworkKeyCheck(StreamBox inner) : inner_(std::move(inner)) {}

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override;
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override { return inner_->poll_write(cx, bytes); }
  PollIo<std::size_t> poll_write_vectored(Context& cx, std::span<const ByteView> buffers) override {
    return inner_->poll_write_vectored(cx, buffers);
  }
  PollIo<void> poll_flush(Context& cx) override { return inner_->poll_flush(cx); }
  PollIo<void> poll_close(Context& cx) override { return inner_->poll_close(cx); }

 private:
  /// Reads until the first bytes are all in; ready(error) when they differ or the stream ends.
  PollIo<void> poll_check(Context& cx);

  StreamBox inner_;
  std::array<std::uint8_t, kExpectedSize> first_{};
  std::size_t received_ = 0;
  std::size_t handed_on_ = 0;
  bool checked_ = false;
};

}  // namespace corvetail::p2p
