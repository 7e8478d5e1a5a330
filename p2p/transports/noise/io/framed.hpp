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
#include "p2p/util/raw_bytes.hpp"

namespace corvetail::p2p::noise {

inline constexpr std::size_t ENCRYPT_HEADROOM = 1024;
/// The largest plaintext the stream puts into one transport frame.
inline constexpr std::size_t MAX_FRAME_PLAINTEXT = MAX_NOISE_MESSAGE - ENCRYPT_HEADROOM;

/// Appends the 2-byte length and the message (at most 65535 bytes).
void put_frame(ByteView message, Bytes& destination);
/// The size, length prefix included, of the whole frame at the front of `source`; 0 when
/// `source` does not hold a whole frame yet.
std::size_t whole_frame_size(ByteView source);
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
  /// As the two above, appending to a buffer whose new bytes are not zeroed first: a
  /// transport frame is encrypted straight into it.
  IoResult<void> encode(const NoiseHandshakePayload& payload, RawBytes& destination);
  IoResult<void> encode(ByteView plaintext, RawBytes& destination);
  /// Handshake phase: the payload of the next whole frame, or nothing yet.
  IoResult<std::optional<NoiseHandshakePayload>> decode_handshake(Bytes& source);
  /// Transport phase: the plaintext of the next whole frame, or nothing yet.
  IoResult<std::optional<Bytes>> decode_transport(Bytes& source);
  /// Handshake phase: the payload carried by one message (a frame without its length).
  IoResult<NoiseHandshakePayload> open_handshake(ByteView message);
  /// Transport phase: appends the plaintext of one message (a frame without its length) to `out`.
  IoResult<void> open_transport(ByteView message, Bytes& out);
  /// Transport phase: writes the plaintext of one message (message.size() - 16 bytes) at
  /// `out`, which may be the message's own first byte.
  IoResult<void> open_transport_to(ByteView message, std::uint8_t* out);

  /// The remote static key and a codec in the transport phase; fails if the handshake is not done.
  static tl::expected<std::pair<Key32, NoiseCodec>, Error> into_transport(NoiseCodec codec);

 private:
  IoResult<void> encrypt_into(ByteView plaintext, Bytes& destination);

  std::variant<HandshakeState, TransportState> state_;
  Bytes payload_buffer_;
};

/// A transport frame's plaintext, as `Framed::poll_next_plaintext` leaves it.
struct Plaintext {
  ByteView bytes;
  /// True when `bytes` lies in the room the caller gave; else it lies in the read buffer.
  bool in_room = false;
};

/// The frame adapter: inner stream, codec, read buffer and write queue.
/// Reads take whatever the inner stream has, up to a few whole frames, into a buffer that is
/// allocated once: frames are decrypted where they lie, or straight into the reader's buffer
/// when the plaintext fits there, and only a partial frame left at the end is ever moved.
/// Frames are encrypted straight into the write queue, whose written front is dropped only
/// when that moves fewer bytes than were written. The last frame queued may be held back:
/// it stays out of the inner stream until released, as a frame still being filled would.
class Framed {
 public:
  static constexpr std::size_t kLargestFrame = 2 + MAX_NOISE_MESSAGE;
  static constexpr std::size_t kReadCapacity = 2 * kLargestFrame;
  static constexpr std::size_t kWriteQueueCapacity = 8224;
  static constexpr std::size_t kHighWaterMark = 131072;

  Framed(StreamBox inner, NoiseCodec codec);

  NoiseCodec& codec() { return codec_; }
  /// Swaps in another codec, keeping the read buffer and the write queue.
  NoiseCodec take_codec() { return std::move(codec_); }
  void set_codec(NoiseCodec codec) { codec_ = std::move(codec); }

  /// The next item; nullopt at the end of the inner stream between frames.
  PollIo<std::optional<NoiseHandshakePayload>> poll_next_payload(Context& cx);
  /// The next frame's plaintext, decrypted into `room` when it fits there, else in place in
  /// the read buffer, where it stays until the next call; nullopt at the end of the inner
  /// stream between frames. After a failure nothing written into `room` may be used.
  PollIo<std::optional<Plaintext>> poll_next_plaintext(Context& cx, MutableByteSpan room);

  /// Writes the queue out while it holds at least the high-water mark (a held frame aside).
  PollIo<void> poll_ready(Context& cx);
  template <class Item>
  IoResult<void> queue(const Item& item) {
    return codec_.encode(item, write_queue_);
  }
  /// Queues one transport frame and holds it back until `release_held`.
  IoResult<void> queue_held(ByteView plaintext);
  bool holds_frame() const { return held_ > 0; }
  void release_held() { held_ = 0; }
  PollIo<void> poll_flush(Context& cx);
  PollIo<void> poll_close(Context& cx);

  std::size_t queued() const { return write_queue_.size() - write_start_; }
  std::size_t buffered() const { return read_end_ - read_start_; }

 private:
  /// Runs `open` on the message of the next whole frame (in the read buffer, which `open` may
  /// overwrite), reading until one is buffered; nullopt at the end of the inner stream
  /// between frames.
  template <class Open>
  auto poll_next(Context& cx, Open open)
      -> PollIo<std::optional<typename decltype(open(MutableByteSpan()))::value_type>>;
  /// Makes room at the end of the read buffer for at least the rest of the largest frame.
  void make_room();
  /// Writes from the front of the queue until it is shorter than `keep_below` bytes; a held
  /// frame is neither written nor counted.
  PollIo<void> write_out(Context& cx, std::size_t keep_below);

  StreamBox inner_;
  NoiseCodec codec_;
  Bytes read_buffer_;
  std::size_t read_start_ = 0;  // the unread bytes are [read_start_, read_end_)
  std::size_t read_end_ = 0;
  RawBytes write_queue_;
  std::size_t write_start_ = 0;  // bytes at the front of write_queue_ already written
  std::size_t held_ = 0;         // bytes at its end held back
};

}  // namespace corvetail::p2p::noise
