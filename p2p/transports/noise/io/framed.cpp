#include "p2p/transports/noise/io/framed.hpp"

#include <spdlog/spdlog.h>

#include "p2p/util/byte_order.hpp"

namespace corvetail::p2p::noise {

void put_frame(ByteView message, Bytes& destination) {
  destination.reserve(destination.size() + 2 + message.size());
  append_be16(destination, static_cast<std::uint16_t>(message.size()));
  append(destination, message);
}

std::optional<Bytes> take_frame(Bytes& source) {
  if (source.size() < 2) return std::nullopt;
  const std::size_t length = load_be16(source.data());
  if (source.size() < 2 + length) return std::nullopt;
  Bytes message(source.begin() + 2, source.begin() + 2 + static_cast<std::ptrdiff_t>(length));
  source.erase(source.begin(), source.begin() + 2 + static_cast<std::ptrdiff_t>(length));
  return message;
}

IoResult<void> NoiseCodec::encrypt_into(ByteView plaintext, Bytes& destination) {
  spdlog::trace("[libp2p_noise::io::framed] Encrypting {} bytes", plaintext.size());
  cipher_buffer_.clear();
  cipher_buffer_.reserve(plaintext.size() + ENCRYPT_HEADROOM);
  NoiseResult<void> written = std::visit(
      [&](auto& state) { return state.write_message(plaintext, cipher_buffer_); }, state_);
  if (!written) return tl::unexpected(IoError::wrap(IoErrorKind::InvalidData, written.error()));
  spdlog::trace("[libp2p_noise::io::framed] Outgoing ciphertext has {} bytes", cipher_buffer_.size());
  put_frame(cipher_buffer_, destination);
  return {};
}

IoResult<void> NoiseCodec::encode(const NoiseHandshakePayload& payload, Bytes& destination) {
  payload_buffer_.clear();
  encode_payload(payload, payload_buffer_);
  return encrypt_into(payload_buffer_, destination);
}

IoResult<void> NoiseCodec::encode(ByteView plaintext, Bytes& destination) {
  return encrypt_into(plaintext, destination);
}

IoResult<std::optional<Bytes>> NoiseCodec::decrypt_next(Bytes& source) {
  std::optional<Bytes> message = take_frame(source);
  if (!message) return std::optional<Bytes>();
  spdlog::trace("[libp2p_noise::io::framed] Incoming ciphertext has {} bytes", message->size());
  Bytes plaintext;
  plaintext.reserve(message->size());
  NoiseResult<void> read = std::visit([&](auto& state) { return state.read_message(*message, plaintext); }, state_);
  if (!read) return tl::unexpected(IoError::wrap(IoErrorKind::InvalidData, read.error()));
  spdlog::trace("[libp2p_noise::io::framed] Decrypted cleartext has {} bytes", plaintext.size());
  return std::optional<Bytes>(std::move(plaintext));
}

IoResult<std::optional<NoiseHandshakePayload>> NoiseCodec::decode_handshake(Bytes& source) {
  auto plaintext = decrypt_next(source);
  if (!plaintext) return tl::unexpected(plaintext.error());
  if (!*plaintext) return std::optional<NoiseHandshakePayload>();
  auto payload = decode_payload(**plaintext);
  if (!payload) return io_fail(IoErrorKind::InvalidData, "Failed decoding handshake payload");
  return std::optional<NoiseHandshakePayload>(std::move(*payload));
}

IoResult<std::optional<Bytes>> NoiseCodec::decode_transport(Bytes& source) { return decrypt_next(source); }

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

Framed::Framed(StreamBox inner, NoiseCodec codec) : inner_(std::move(inner)), codec_(std::move(codec)) {
  read_buffer_.reserve(kReadPiece);
  write_queue_.reserve(kWriteQueueCapacity);
}

template <class Decode>
auto Framed::poll_next(Context& cx, Decode decode)
    -> PollIo<typename decltype(decode(std::declval<Bytes&>()))::value_type> {
  using Item = typename decltype(decode(std::declval<Bytes&>()))::value_type;
  auto decoded = decode(read_buffer_);
  if (!decoded || *decoded) return IoResult<Item>(std::move(decoded));
  for (;;) {
    const std::size_t before = read_buffer_.size();
    read_buffer_.resize(before + kReadPiece);
    auto got = inner_->poll_read(cx, std::span(read_buffer_).subspan(before));
    const std::size_t count = got.is_ready() && *got ? **got : 0;
    read_buffer_.resize(before + count);
    if (got.is_pending()) return pending;
    if (!*got) return IoResult<Item>(tl::unexpected(got->error()));
    decoded = decode(read_buffer_);
    if (!decoded || *decoded) return IoResult<Item>(std::move(decoded));
    if (count == 0) {
      if (read_buffer_.empty()) return IoResult<Item>(Item());
      return IoResult<Item>(io_fail(IoErrorKind::UnexpectedEof, "bytes remaining in stream"));
    }
  }
}

PollIo<std::optional<NoiseHandshakePayload>> Framed::poll_next_payload(Context& cx) {
  return poll_next(cx, [this](Bytes& source) { return codec_.decode_handshake(source); });
}

PollIo<std::optional<Bytes>> Framed::poll_next_plaintext(Context& cx) {
  return poll_next(cx, [this](Bytes& source) { return codec_.decode_transport(source); });
}

PollIo<void> Framed::write_out(Context& cx, std::size_t keep_below) {
  std::size_t written = 0;
  auto finish = [&](PollIo<void> outcome) {
    write_queue_.erase(write_queue_.begin(), write_queue_.begin() + static_cast<std::ptrdiff_t>(written));
    return outcome;
  };
  while (write_queue_.size() - written >= keep_below && written < write_queue_.size()) {
    auto step = inner_->poll_write(cx, ByteView(write_queue_).subspan(written));
    if (step.is_pending()) return finish(pending);
    if (!*step) return finish(IoResult<void>(tl::unexpected(step->error())));
    if (**step == 0) return finish(IoResult<void>(io_fail(IoErrorKind::UnexpectedEof, "End of file")));
    written += **step;
  }
  return finish(IoResult<void>{});
}

PollIo<void> Framed::poll_ready(Context& cx) { return write_out(cx, kHighWaterMark); }

PollIo<void> Framed::poll_flush(Context& cx) {
  auto written = write_out(cx, 1);
  if (written.is_pending() || !*written) return written;
  return inner_->poll_flush(cx);
}

PollIo<void> Framed::poll_close(Context& cx) {
  auto flushed = poll_flush(cx);
  if (flushed.is_pending() || !*flushed) return flushed;
  return inner_->poll_close(cx);
}

}  // namespace corvetail::p2p::noise
