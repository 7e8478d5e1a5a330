#pragma once
// Hand-made protocol-buffer bytes for decoder tests: inputs no encoder of ours would write.
#include <cstdint>

#include "p2p/util/bytes.hpp"

namespace corvetail::core::testing {

/// A length-delimited field with a one-byte key: the key, the varint length, the body.
inline Bytes delimited(std::uint8_t key, const Bytes& body) {
  Bytes out = {key};
  std::size_t length = body.size();
  while (length >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(length | 0x80));
    length >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(length));
  append(out, body);
  return out;
}

}  // namespace corvetail::core::testing
