/*
 * Computes a keyed 64-bit SipHash over data that may arrive in pieces. `update` gathers bytes into
 * 8-byte words and mixes each full word into the four-word state, and `finish` works on a copy, so
 * a hasher can report a value and still take more data.
 */
#include "core/media/siphash.hpp"

#include <bit>

namespace corvetail::core {
namespace {

void sip_round(std::uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = std::rotl(v[1], 13) ^ v[0];
  v[0] = std::rotl(v[0], 32);
  v[2] += v[3];
  v[3] = std::rotl(v[3], 16) ^ v[2];
  v[0] += v[3];
  v[3] = std::rotl(v[3], 21) ^ v[0];
  v[2] += v[1];
  v[1] = std::rotl(v[1], 17) ^ v[2];
  v[2] = std::rotl(v[2], 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL} {}

void SipHasher13::compress(std::uint64_t m) {
  v_[3] ^= m;
  sip_round(v_);
  v_[0] ^= m;
}

SipHasher13& SipHasher13::update(ByteView data) {
  for (std::uint8_t byte : data) {
    // Each byte lands above those before it, and the partial word survives between calls, so how
    // the message is cut into pieces does not change the hash.
    tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_bytes_);
    if (++tail_bytes_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_bytes_ = 0;
    }
  }
  length_ += data.size();
  return *this;
}

std::uint64_t SipHasher13::finish() const {
  SipHasher13 last = *this;
  // The tail holds at most 7 bytes, which leaves the top byte free for the length modulo 256.
  // After 10 bytes, one word is already mixed in, two bytes wait in the tail and the top byte is
  // 10.
  last.compress(last.tail_ | (length_ & 0xff) << 56);
  last.v_[2] ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(last.v_);
  return last.v_[0] ^ last.v_[1] ^ last.v_[2] ^ last.v_[3];
}

std::uint64_t siphash13(ByteView data, std::uint64_t k0, std::uint64_t k1) {
  return SipHasher13(k0, k1).update(data).finish();
}

}  // namespace corvetail::core
