/*
 * Encrypts outgoing bytes into a buffer and passes them to the inner stream as it accepts them.
 * Writing, flushing and closing all drain that buffer first, so ciphertext leaves in the order in
 * which the keystream was applied.
 */
#include "p2p/transports/pnet/crypt_writer.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p {

PnetCryptWriter::PnetCryptWriter(StreamBox inner, const std::array<std::uint8_t, kXSalsa20KeySize>& key,
                                 const std::array<std::uint8_t, kXSalsa20NonceSize>& local_nonce)
    : inner_(std::move(inner)), write_cipher_(key, local_nonce) {
  write_buffer_.reserve(kInitialCapacity);
}

// Ready only when the buffer is empty. If 60 of 100 bytes are accepted before the stream is
// pending, write_start_ stays at 60 and the next call offers the other 40.
PollIo<void> PnetCryptWriter::flush_buffer(Context& cx) {
  while (write_start_ < write_buffer_.size()) {
    auto step = inner_->poll_write(cx, ByteView(write_buffer_).subspan(write_start_));
    if (step.is_pending()) return pending;
    IoResult<std::size_t> result = step.take();
    if (!result) {
      if (result.error().kind() == IoErrorKind::Interrupted) continue;
      return IoResult<void>(tl::unexpected(result.error()));
    }
    // Accepting nothing counts as an error, as the loop would otherwise never end.
    if (*result == 0) return IoResult<void>(io_fail(IoErrorKind::WriteZero, "Failed to write buffered data"));
    write_start_ += *result;
  }
  write_buffer_.clear();
  write_start_ = 0;
  return IoResult<void>{};
}

PollIo<std::size_t> PnetCryptWriter::poll_write(Context& cx, ByteView bytes) {
  // Older ciphertext must be gone before more is added, which limits the buffer to a single write
  // and holds back a fast caller.
  auto flushed = flush_buffer(cx);
  if (flushed.is_pending()) return pending;
  if (!*flushed) return IoResult<std::size_t>(tl::unexpected(flushed->error()));
  const std::size_t start = write_buffer_.size();
  // Encrypting from `bytes` into the buffer is the copy: the bytes are read once.
  write_buffer_.resize(start + bytes.size());
  write_cipher_.apply(bytes, write_buffer_.data() + start);
  spdlog::trace("[libp2p_pnet::crypt_writer] encrypted bytes bytes={}", bytes.size());
  auto sent = flush_buffer(cx);
  if (sent.is_ready() && !*sent) return IoResult<std::size_t>(tl::unexpected(sent->error()));
  // Reports all bytes as written even if the flush is pending. They are already encrypted, and a
  // pending result would make the caller offer them again and encrypt them twice, putting the
  // peer's keystream out of step.
  return IoResult<std::size_t>(bytes.size());
}

PollIo<void> PnetCryptWriter::poll_flush(Context& cx) {
  auto flushed = flush_buffer(cx);
  if (flushed.is_pending() || !*flushed) return flushed;
  return inner_->poll_flush(cx);
}

// Buffered ciphertext goes out before the inner stream closes, or the end of the data would be
// lost.
PollIo<void> PnetCryptWriter::poll_close(Context& cx) {
  auto flushed = flush_buffer(cx);
  if (flushed.is_pending() || !*flushed) return flushed;
  return inner_->poll_close(cx);
}

}  // namespace corvetail::p2p
