#pragma once
// The private-network layer: every byte of a TCP connection travels under XSalsa20 with the
// network's shared key, after each side has sent a random 24-byte nonce in the clear. It
// authenticates nothing: a peer with another key is only heard as noise by the next layer.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"
#include "p2p/transports/pnet/crypt_writer.hpp"
#include "p2p/transports/pnet/xsalsa20.hpp"

namespace corvetail::p2p {

/// The network's 32-byte shared secret. It has no text form on purpose: it is never logged.
struct PnetKey {
  std::array<std::uint8_t, kXSalsa20KeySize> bytes{};
};

/// The failed nonce exchange.
struct PnetError {
  IoError error;
  /// "Handshake error: " and the I/O error's text.
  std::string to_string() const { return "Handshake error: " + error.to_string(); }
  /// "HandshakeError(" and the I/O error's debug form, ")".
  std::string debug() const { return "HandshakeError(" + error.debug() + ")"; }
};

using Nonce = std::array<std::uint8_t, kXSalsa20NonceSize>;

class PnetStream final : public AsyncStream {
 public:
  PnetStream(StreamBox inner, const PnetKey& key, const Nonce& local_nonce, const Nonce& remote_nonce);

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override;
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override { return writer_.poll_write(cx, bytes); }
  PollIo<void> poll_flush(Context& cx) override { return writer_.poll_flush(cx); }
  PollIo<void> poll_close(Context& cx) override { return writer_.poll_close(cx); }

 private:
  PnetCryptWriter writer_;
  XSalsa20Stream read_cipher_;
};

using PnetOutcome = tl::expected<std::unique_ptr<PnetStream>, PnetError>;

/// Exchanges nonces over a fresh connection, taking it over, and yields the encrypted stream.
/// Bytes that follow the peer's nonce stay in the stream for the first read.
BoxFuture<PnetOutcome> pnet_handshake(const PnetKey& key, StreamBox stream);

}  // namespace corvetail::p2p
