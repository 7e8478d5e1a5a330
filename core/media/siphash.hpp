#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) with a 128-bit key given as
// two 64-bit halves, as in the SipHash paper with its round counts lowered. Used only to spread
// content ids over several roots, never as a keyed authenticator.
#include <cstdint>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

std::uint64_t siphash13(ByteView data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

/// Incremental form: the hash of every piece given, in order, as one message.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  SipHasher13& update(ByteView data);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v_[4];
  std::uint64_t tail_ = 0;   // the bytes of an unfinished 8-byte word, little-endian
  std::size_t tail_bytes_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace corvetail::core
