/*
 * Trades random nonces with the peer over a raw stream, then wraps that stream so that reads are
 * decrypted in place and writes pass through the encrypting writer. NonceExchange owns the stream
 * while the exchange runs and gives it up to a PnetStream at the end. Each direction has its own
 * keystream, so reads and writes advance independently.
 */
#include "p2p/transports/pnet/lib.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::p2p {

// The nonce sent keys what is written, the nonce received what is read; swapping them on one side
// alone would turn both directions into noise.
PnetStream::PnetStream(StreamBox inner, const PnetKey& key, const Nonce& local_nonce, const Nonce& remote_nonce)
    : writer_(std::move(inner), key.bytes, local_nonce), read_cipher_(key.bytes, remote_nonce) {}

PollIo<std::size_t> PnetStream::poll_read(Context& cx, MutableByteSpan buffer) {
  auto got = writer_.inner().poll_read(cx, buffer);
  if (got.is_pending() || !*got) return got;
  const std::size_t count = **got;
  spdlog::trace("[libp2p_pnet] read bytes bytes={}", count);
  // Exactly the bytes received are decrypted, which keeps the keystream in step with the peer's;
  // at end of stream (0) it does not move.
  read_cipher_.apply(buffer.first(count));
  spdlog::trace("[libp2p_pnet] decrypted bytes bytes={}", count);
  return got;
}

namespace {

/// Both sides write their nonce before reading the peer's, so the exchange cannot wait on itself.
class NonceExchange final : public Future<PnetOutcome> {
 public:
  NonceExchange(const PnetKey& key, StreamBox stream) : key_(key), stream_(std::move(stream)) {
    spdlog::trace("[libp2p_pnet] exchanging nonces");
    ensure_sodium();
    // A fresh nonce keeps two connections under the same key from sharing a keystream.
    randombytes_buf(local_nonce_.data(), local_nonce_.size());
  }
  ~NonceExchange() override { sodium_memzero(key_.bytes.data(), key_.bytes.size()); }

  // Progress lives in members, so a poll after pending resumes: with 10 of 24 bytes written, the
  // next one offers the last 14.
  Poll<PnetOutcome> poll(Context& cx) override {
    while (written_ < local_nonce_.size()) {
      auto step = stream_->poll_write(cx, ByteView(local_nonce_).subspan(written_));
      if (step.is_pending()) return pending;
      if (!*step) return failed(step->error());
      if (**step == 0) return failed(IoError(IoErrorKind::WriteZero));
      written_ += **step;
    }
    if (!flushed_) {
      auto step = stream_->poll_flush(cx);
      if (step.is_pending()) return pending;
      if (!*step) return failed(step->error());
      flushed_ = true;
    }
    while (read_ < remote_nonce_.size()) {
      auto step = stream_->poll_read(cx, std::span(remote_nonce_).subspan(read_));
      if (step.is_pending()) return pending;
      if (!*step) return failed(step->error());
      if (**step == 0) return failed(IoError(IoErrorKind::UnexpectedEof));
      read_ += **step;
    }
    spdlog::trace("[libp2p_pnet] setting up ciphers");
    // The stream is given away here, so the future must not be polled again.
    return PnetOutcome(std::make_unique<PnetStream>(std::move(stream_), key_, local_nonce_, remote_nonce_));
  }

 private:
  static PnetOutcome failed(IoError error) { return tl::unexpected(PnetError{std::move(error)}); }

  PnetKey key_;
  StreamBox stream_;
  Nonce local_nonce_{};
  Nonce remote_nonce_{};
  std::size_t written_ = 0;
  bool flushed_ = false;
  std::size_t read_ = 0;
};

}  // namespace

BoxFuture<PnetOutcome> pnet_handshake(const PnetKey& key, StreamBox stream) {
  return std::make_unique<NonceExchange>(key, std::move(stream));
}

}  // namespace corvetail::p2p
