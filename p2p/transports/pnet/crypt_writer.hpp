#pragma once
// The sending side of a private-network connection: encrypts what it is given into a buffer
// and hands the buffer to the inner stream. It buffers the bytes of at most one write call;
// what the inner stream took is skipped, not moved, until the buffer has left.
#include <array>
#include <cstdint>

#include "p2p/core/async_stream.hpp"
#include "p2p/transports/pnet/xsalsa20.hpp"
#include "p2p/util/raw_bytes.hpp"

namespace corvetail::p2p {

class PnetCryptWriter {
 public:
  PnetCryptWriter(StreamBox inner, const std::array<std::uint8_t, kXSalsa20KeySize>& key,
                  const std::array<std::uint8_t, kXSalsa20NonceSize>& local_nonce);

  /// Accepts all of `bytes` once the earlier ones have left, else pending with none taken.
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes);
  PollIo<void> poll_flush(Context& cx);
  PollIo<void> poll_close(Context& cx);

  AsyncStream& inner() { return *inner_; }
  std::size_t buffered() const { return write_buffer_.size() - write_start_; }

 private:
  static constexpr std::size_t kInitialCapacity = 1024;
  /// Writes the whole buffer; what the inner stream took is skipped from then on, and the
  /// buffer starts afresh once all of it has left.
  PollIo<void> flush_buffer(Context& cx);

  StreamBox inner_;
  RawBytes write_buffer_;
  std::size_t write_start_ = 0;  // bytes at the front of write_buffer_ already written
  XSalsa20Stream write_cipher_;
};

}  // namespace corvetail::p2p
