#include "core/util/uuid.hpp"

#include <array>
#include <cstdint>
#include <sodium.h>

#include "p2p/util/hex.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {

std::string uuid_v4() {
  ensure_sodium();
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string hex = hex_encode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace corvetail::core
