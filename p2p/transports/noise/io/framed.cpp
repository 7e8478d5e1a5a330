/*
 * Cuts a byte stream into Noise messages, each behind a two-byte big-endian length, and builds
 * such frames for sending. The codec holds a handshake or a transport state and turns payloads and
 * plaintext into frames and back; Framed adds the buffers around it. Incoming bytes collect in the
 * read buffer until a frame is whole, which is then opened in place or into the reader's own
 * buffer. Outgoing frames are encrypted into a write queue, drained by poll_ready and poll_flush
 * up to a held frame at its tail.
 */
#include "p2p/transports/noise/io/framed.hpp"

#include <spdlog/spdlog.h>

#include <cstring>

#include "p2p/util/byte_order.hpp"

namespace corvetail::p2p::noise {

void put_frame(ByteView message, Bytes& destination) {
  destination.reserve(destination.size() + 2 + message.size());
  append_be16(destination, static_cast<std::uint16_t>(message.size()));
  append(destination, message);
}

// Counts the prefix too, so 0 can only mean "not whole yet": the bytes 00 03 a b c give 5, the
// same without c give 0, and an empty message gives 2.
std::size_t whole_frame_size(ByteView source) {
  if (source.size() < 2) return 0;
  const std::size_t length = load_be16(source.data());
  return source.size() < 2 + length ? 0 : 2 + length;
}

// Leaves the source untouched until a whole frame is there, so the caller can append more bytes
// and try again.
std::optional<Bytes> take_frame(Bytes& source) {
  const std::size_t size = whole_frame_size(source);
  if (size == 0) return std::nullopt;
  Bytes message(source.begin() + 2, source.begin() + static_cast<std::ptrdiff_t>(size));
  source.erase(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(size));
  return message;
}

IoResult<void> NoiseCodec::encrypt_into(ByteView plaintext, Bytes& destination) {
  spdlog::trace("[libp2p_noise::io::framed] Encrypting {} bytes", plaintext.size());
  // The message is written in place after a length prefix filled in once its size is known.
  const std::size_t start = destination.size();
  destination.reserve(start + 2 + plaintext.size() + kTagLen);
  destination.resize(start + 2);
  NoiseResult<void> written =
      std::visit([&](auto& state) { return state.write_message(plaintext, destination); }, state_);
  if (!written) {
    // Drops the prefix and anything partly written, so a failed message leaves no broken frame
    // behind earlier ones.
    destination.resize(start);
    return tl::unexpected(IoError::wrap(IoErrorKind::InvalidData, written.error()));
  }
  const std::size_t length = destination.size() - start - 2;
  spdlog::trace("[libp2p_noise::io::framed] Outgoing ciphertext has {} bytes", length);
  // High byte first: a length of 316 is written as 01 3c.
  destination[start] = static_cast<std::uint8_t>(length >> 8);
  destination[start + 1] = static_cast<std::uint8_t>(length);
  return {};
}

IoResult<void> NoiseCodec::encode(const NoiseHandshakePayload& payload, Bytes& destination) {
  // The buffer is a member reused between messages, so it must be emptied before each use.
  payload_buffer_.clear();
  encode_payload(payload, payload_buffer_);
  return encrypt_into(payload_buffer_, destination);
}

IoResult<void> NoiseCodec::encode(ByteView plaintext, Bytes& destination) {
  return encrypt_into(plaintext, destination);
}

IoResult<void> NoiseCodec::encode(const NoiseHandshakePayload& payload, RawBytes& destination) {
  Bytes frame;
  if (auto encoded = encode(payload, frame); !encoded) return encoded;
  destination.insert(destination.end(), frame.begin(), frame.end());
  return {};
}

IoResult<void> NoiseCodec::encode(ByteView plaintext, RawBytes& destination) {
  auto* transport = std::get_if<TransportState>(&state_);
  // During the handshake the message size is not worked out beforehand, so the frame is built in a
  // temporary and appended.
  if (transport == nullptr) {
    Bytes frame;
    if (auto encoded = encode(plaintext, frame); !encoded) return encoded;
    destination.insert(destination.end(), frame.begin(), frame.end());
    return {};
  }
  spdlog::trace("[libp2p_noise::io::framed] Encrypting {} bytes", plaintext.size());
  const std::size_t start = destination.size();
  // A transport message is its plaintext plus the tag, so the queue can grow once and be encrypted
  // into directly.
  const std::size_t length = plaintext.size() + kTagLen;
  destination.resize(start + 2 + length);
  // The pointer is taken after the resize, which may have moved the storage.
  if (auto written = transport->write_message_to(plaintext, destination.data() + start + 2); !written) {
    destination.resize(start);
    return tl::unexpected(IoError::wrap(IoErrorKind::InvalidData, written.error()));
  }
  destination[start] = static_cast<std::uint8_t>(length >> 8);
  destination[start + 1] = static_cast<std::uint8_t>(length);
  return {};
}

// Works only after the handshake. The caller provides room at out for the message less its tag;
// out may be the start of the message itself, as poll_next_plaintext does.
IoResult<void> NoiseCodec::open_transport_to(ByteView message, std::uint8_t* out) {
  auto* transport = std::get_if<TransportState>(&state_);
  if (transport == nullptr) return io_fail(IoErrorKind::InvalidData, "handshake not finished");
  if (auto read = transport->read_message_to(message, out); !read) {
    return tl::unexpected(IoError::wrap(IoErrorKind::InvalidData, read.error()));
  }
  return {};
}

IoResult<void> NoiseCodec::open_transport(ByteView message, Bytes& out) {
  spdlog::trace("[libp2p_noise::io::framed] Incoming ciphertext has {} bytes", message.size());
  // Either state can read a message, so this serves handshake payloads and transport data alike.
  NoiseResult<void> read = std::visit([&](auto& state) { return state.read_message(message, out); }, state_);
  if (!read) return tl::unexpected(IoError::wrap(IoErrorKind::InvalidData, read.error()));
  return {};
}

IoResult<NoiseHandshakePayload> NoiseCodec::open_handshake(ByteView message) {
  payload_buffer_.clear();
  if (auto opened = open_transport(message, payload_buffer_); !opened) return tl::unexpected(opened.error());
  auto payload = decode_payload(payload_buffer_);
  if (!payload) return io_fail(IoErrorKind::InvalidData, "Failed decoding handshake payload");
  return std::move(*payload);
}

IoResult<std::optional<NoiseHandshakePayload>> NoiseCodec::decode_handshake(Bytes& source) {
  std::optional<Bytes> message = take_frame(source);
  if (!message) return std::optional<NoiseHandshakePayload>();
  auto payload = open_handshake(*message);
  if (!payload) return tl::unexpected(payload.error());
  return std::optional<NoiseHandshakePayload>(std::move(*payload));
}

// The frame is removed from the source before it is opened, so a message that fails to open is not
// seen again.
IoResult<std::optional<Bytes>> NoiseCodec::decode_transport(Bytes& source) {
  std::optional<Bytes> message = take_frame(source);
  if (!message) return std::optional<Bytes>();
  Bytes plaintext;
  if (auto opened = open_transport(*message, plaintext); !opened) return tl::unexpected(opened.error());
  return std::optional<Bytes>(std::move(plaintext));
}

// Ends the handshake: takes the codec by value and returns the peer's static key with a new codec
// in the transport state. It fails if the handshake state is already gone, if the peer has sent no
// static key, or if the framework refuses the change.
tl::expected<std::pair<Key32, NoiseCodec>, Error> NoiseCodec::into_transport(NoiseCodec codec) {
  const HandshakeState* handshake = codec.handshake();
  if (handshake == nullptr) return tl::unexpected(Error::noise(FrameworkError{"handshake already finished"}));
  if (!handshake->remote_static()) {
    return tl::unexpected(
        Error::io(IoError(IoErrorKind::Other, "expect key to always be present at end of XX session")));
  }
  // The framework only ever holds 32-byte keys, so the length check of other suites cannot fail here.
  const Key32 remote_static = *handshake->remote_static();
  auto transport = handshake->into_transport();
  if (!transport) return tl::unexpected(Error::noise(transport.error()));
  return std::pair{remote_static, NoiseCodec(std::move(*transport))};
}

Framed::Framed(StreamBox inner, NoiseCodec codec)
    : inner_(std::move(inner)), codec_(std::move(codec)), read_buffer_(kReadCapacity) {
  write_queue_.reserve(kWriteQueueCapacity);
}

// Makes sure a frame of the largest size, starting at read_start_, fits in the buffer. Unread
// bytes move to the front only when the space from there to the end is too short, which saves most
// moves. Views of earlier plaintext in the buffer are no longer valid after this.
void Framed::make_room() {
  if (read_start_ == read_end_) read_start_ = read_end_ = 0;
  if (read_buffer_.size() - read_start_ >= kLargestFrame) return;
  std::memmove(read_buffer_.data(), read_buffer_.data() + read_start_, read_end_ - read_start_);
  read_end_ -= read_start_;
  read_start_ = 0;
}

// Yields the next frame as opened by the given function, whose result type sets the item type.
// Frames already buffered are served without touching the stream, and bytes beyond the first frame
// wait for the next call.
template <class Open>
auto Framed::poll_next(Context& cx, Open open)
    -> PollIo<std::optional<typename decltype(open(MutableByteSpan()))::value_type>> {
  using Item = std::optional<typename decltype(open(MutableByteSpan()))::value_type>;
  for (;;) {
    const ByteView unread = ByteView(read_buffer_).subspan(read_start_, read_end_ - read_start_);
    if (const std::size_t frame = whole_frame_size(unread); frame > 0) {
      const std::size_t message_at = read_start_ + 2;
      // Moved past the frame before opening it, so a message that fails is not tried twice.
      read_start_ += frame;
      auto opened = open(MutableByteSpan(read_buffer_).subspan(message_at, frame - 2));
      if (!opened) return IoResult<Item>(tl::unexpected(opened.error()));
      return IoResult<Item>(Item(std::move(*opened)));
    }
    // An incomplete frame is shorter than the largest one, so after this there is space to read
    // into, and a read of 0 bytes means the end of the stream.
    make_room();
    auto got = inner_->poll_read(cx, std::span(read_buffer_).subspan(read_end_));
    if (got.is_pending()) return pending;
    if (!*got) return IoResult<Item>(tl::unexpected(got->error()));
    if (**got == 0) {
      // An end between frames is a normal finish and yields an empty item; an end inside a frame
      // is an error.
      if (read_start_ == read_end_) return IoResult<Item>(Item());
      return IoResult<Item>(io_fail(IoErrorKind::UnexpectedEof, "bytes remaining in stream"));
    }
    read_end_ += **got;
  }
}

PollIo<std::optional<NoiseHandshakePayload>> Framed::poll_next_payload(Context& cx) {
  return poll_next(cx, [this](ByteView message) { return codec_.open_handshake(message); });
}

// The returned bytes lie in room when in_room is set and otherwise in the read buffer, where they
// last only until the next read.
PollIo<std::optional<Plaintext>> Framed::poll_next_plaintext(Context& cx, MutableByteSpan room) {
  return poll_next(cx, [&](MutableByteSpan message) -> IoResult<Plaintext> {
    // A plaintext that fits the reader's buffer is decrypted there, saving the copy out of
    // the read buffer; an empty one has nothing to write anywhere.
    const std::size_t size = message.size() < kTagLen ? 0 : message.size() - kTagLen;
    const bool in_room = size > 0 && size <= room.size();
    std::uint8_t* out = in_room ? room.data() : message.data();
    if (auto opened = codec_.open_transport_to(message, out); !opened) return tl::unexpected(opened.error());
    return Plaintext{ByteView(out, size), in_room};
  });
}

// Encrypts a frame now but keeps it from being written. Only one can be held, and always at the
// tail, because held_ is just a count of bytes from the end; Output therefore releases it before
// it queues more.
IoResult<void> Framed::queue_held(ByteView plaintext) {
  const std::size_t before = write_queue_.size();
  if (auto queued = codec_.encode(plaintext, write_queue_); !queued) return queued;
  held_ = write_queue_.size() - before;
  return {};
}

// Writes until fewer than keep_below bytes are left ahead of any held frame. A limit of 1 writes
// them all, while the high-water mark lets a short queue wait so that several frames can go out in
// one write.
PollIo<void> Framed::write_out(Context& cx, std::size_t keep_below) {
  const std::size_t end = write_queue_.size() - held_;
  // Runs on every way out, so progress is kept when the stream is pending or fails. Of 100 queued
  // bytes, 60 written means the other 40 move to the front; with 40 written nothing moves yet. A
  // fully written queue is emptied.
  auto finish = [&](PollIo<void> outcome) {
    // The written front goes once it is at least as long as what is left, so each move of
    // the rest is paid for by as many bytes written.
    if (write_start_ > 0 && write_start_ >= write_queue_.size() - write_start_) {
      write_queue_.erase(write_queue_.begin(), write_queue_.begin() + static_cast<std::ptrdiff_t>(write_start_));
      write_start_ = 0;
    }
    return outcome;
  };
  while (end - write_start_ >= keep_below && write_start_ < end) {
    auto step = inner_->poll_write(cx, ByteView(write_queue_).subspan(write_start_, end - write_start_));
    if (step.is_pending()) return finish(pending);
    if (!*step) return finish(IoResult<void>(tl::unexpected(step->error())));
    // A stream that takes nothing would keep this loop turning forever, so it counts as ended.
    if (**step == 0) return finish(IoResult<void>(io_fail(IoErrorKind::UnexpectedEof, "End of file")));
    write_start_ += **step;
  }
  return finish(IoResult<void>{});
}

PollIo<void> Framed::poll_ready(Context& cx) { return write_out(cx, kHighWaterMark); }

// A held frame is not written here; Output::poll_flush releases it first.
PollIo<void> Framed::poll_flush(Context& cx) {
  auto written = write_out(cx, 1);
  if (written.is_pending() || !*written) return written;
  return inner_->poll_flush(cx);
}

PollIo<void> Framed::poll_close(Context& cx) {
  // If polled again after pending, this starts over with the flush, which has little or nothing
  // left to write by then.
  auto flushed = poll_flush(cx);
  if (flushed.is_pending() || !*flushed) return flushed;
  return inner_->poll_close(cx);
}

}  // namespace corvetail::p2p::noise
