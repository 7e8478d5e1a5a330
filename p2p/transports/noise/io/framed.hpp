#pragma once
// Noise messages on the wire: each in a frame of a 2-byte big-endian length and the message.
// NoiseCodec turns one item into one frame and back, in the handshake phase (the payload
// record) or the transport phase (plain bytes); Framed runs it over an inner stream.
#include <optional>
#include <utility>
#include <variant>

#include "p2p/core/async_stream.hpp"
#include "p2p/transports/noise/error.hpp"
#include "p2p/transports/noise/payload.hpp"
#include "p2p/transports/noise/protocol.hpp"

namespace corvetail::p2p::noise {

inline constexpr std::size_t ENCRYPT_HEADROOM = 1024;
/// The largest plaintext the stream puts into one transport frame.
inline constexpr std::size_t MAX_FRAME_PLAINTEXT = MAX_NOISE_MESSAGE - ENCRYPT_HEADROOM;

/// Appends the 2-byte length and the message (at most 65535 bytes).
void put_frame(ByteView message, Bytes& destination);
/// Removes one whole frame from the front of `source` and returns its message; nothing when
/// `source` does not hold a whole frame yet (it is then left as it was).
std::optional<Bytes> take_frame(Bytes& source);

class NoiseCodec {
 public:
  explicit NoiseCodec(HandshakeState state) : state_(std::move(state)) {}
  explicit NoiseCodec(TransportState state) : state_(std::move(state)) {}

  bool in_transport_phase() const { return std::holds_alternative<TransportState>(state_); }
  /// The handshake state while in the handshake phase.
  const HandshakeState* handshake() const { return std::get_if<HandshakeState>(&state_); }

  /// Handshake phase: the payload, written into the next handshake message, as one frame.
  IoResult<void> encode(const NoiseHandshakePayload& payload, Bytes& destination);
  /// Transport phase: the plaintext as one transport frame.
  IoResult<void> encode(ByteView plaintext, Bytes& destination);
  /// Handshake phase: the payload of the next whole frame, or nothing yet.
  IoResult<std::optional<NoiseHandshakePayload>> decode_handshake(Bytes& source);
  /// Transport phase: the plaintext of the next whole frame, or nothing yet.
  IoResult<std::optional<Bytes>> decode_transport(Bytes& source);

  /// The remote static key and a codec in the transport phase; fails if the handshake is not done.
  static tl::expected<std::pair<Key32, NoiseCodec>, Error> into_transport(NoiseCodec codec);

 private:
  IoResult<void> encrypt_into(ByteView plaintext, Bytes& destination);
  IoResult<std::optional<Bytes>> decrypt_next(Bytes& source);

  std::variant<HandshakeState, TransportState> state_;
  Bytes payload_buffer_;
  Bytes cipher_buffer_;
};

/// The frame adapter: inner stream, codec, read buffer and write queue.
class Framed {
 public:
  static constexpr std::size_t kReadPiece = 8192;
  static constexpr std::size_t kWriteQueueCapacity = 8224;
  static constexpr std::size_t kHighWaterMark = 131072;

  Framed(StreamBox inner, NoiseCodec codec);

  NoiseCodec& codec() { return codec_; }
  /// Swaps in another codec, keeping the read buffer and the write queue.
  NoiseCodec take_codec() { return std::move(codec_); }
  void set_codec(NoiseCodec codec) { codec_ = std::move(codec); }

  /// The next item; nullopt at the end of the inner stream between frames.
  PollIo<std::optional<NoiseHandshakePayload>> poll_next_payload(Context& cx);
  PollIo<std::optional<Bytes>> poll_next_plaintext(Context& cx);

  /// Writes the queue out while it holds at least the high-water mark.
  PollIo<void> poll_ready(Context& cx);
  template <class Item>
  IoResult<void> queue(const Item& item) {
    return codec_.encode(item, write_queue_);
  }
  PollIo<void> poll_flush(Context& cx);
  PollIo<void> poll_close(Context& cx);

  std::size_t queued() const { return write_queue_.size(); }
  std::size_t buffered() const { return read_buffer_.size(); }

 private:
  template <class Decode>
  auto poll_next(Context& cx, Decode decode) -> PollIo<typename decltype(decode(std::declval<Bytes&>()))::value_type>;
  /// Writes from the front of the queue until it is shorter than `keep_below` bytes.
  PollIo<void> write_out(Context& cx, std::size_t keep_below);

  StreamBox inner_;
  NoiseCodec codec_;
  Bytes read_buffer_;
  Bytes write_queue_;
};

}  // namespace corvetail::p2p::noise
