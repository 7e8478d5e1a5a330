/*
 * Lets a keystream be consumed in pieces of any size: the unused part of a block waits in block_
 * between calls, while whole blocks bypass that buffer.
 */
#include "p2p/transports/pnet/xsalsa20.hpp"

#include <sodium.h>

namespace corvetail::p2p {

XSalsa20Stream::XSalsa20Stream(const std::array<std::uint8_t, kXSalsa20KeySize>& key,
                               const std::array<std::uint8_t, kXSalsa20NonceSize>& nonce)
    : key_(key), nonce_(nonce) {}

XSalsa20Stream::~XSalsa20Stream() {
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(block_.data(), block_.size());
}

void XSalsa20Stream::load_block() {
  // XORing the keystream into zeros leaves the bare keystream in the block.
  block_.fill(0);
  crypto_stream_xsalsa20_xor_ic(block_.data(), block_.data(), block_.size(), nonce_.data(), next_block_, key_.data());
  ++next_block_;
  block_offset_ = 0;
}

void XSalsa20Stream::apply(std::span<const std::uint8_t> source, std::uint8_t* destination) {
  const std::size_t size = source.size();
  std::size_t done = 0;
  // Finish the block a previous call started.
  while (done < size && block_offset_ < kBlockSize) {
    destination[done] = source[done] ^ block_[block_offset_++];
    ++done;
  }
  // Whole blocks go straight through the library.
  const std::size_t whole = (size - done) / kBlockSize * kBlockSize;
  // Reached with bytes to spare only once block_ is used up, so next_block_ is the right position.
  // Of 150 bytes on a new stream, 128 go here as blocks 0 and 1; the last 22 use block 2 and leave
  // 42 for the next call.
  if (whole > 0) {
    crypto_stream_xsalsa20_xor_ic(destination + done, source.data() + done, whole, nonce_.data(), next_block_,
                                  key_.data());
    next_block_ += whole / kBlockSize;
    done += whole;
  }
  if (done < size) {
    load_block();
    while (done < size) {
      destination[done] = source[done] ^ block_[block_offset_++];
      ++done;
    }
  }
}

}  // namespace corvetail::p2p
