#pragma once
// Distinct, valid peer ids for the history tests: identity multihashes of made-up Ed25519 keys.
#include <cstdint>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::core::testing {

inline p2p::PeerId nth_peer(std::uint32_t n) {
  Bytes bytes{0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  for (int i = 0; i < 32; ++i) bytes.push_back(i < 4 ? static_cast<std::uint8_t>(n >> (8 * i)) : 0x5a);
  return *p2p::PeerId::from_bytes(bytes);
}

}  // namespace corvetail::core::testing
