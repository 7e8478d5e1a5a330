#pragma once
// HKDF-SHA256 (RFC 5869), extract then expand, through OpenSSL.
#include <cstdint>
#include <span>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// Fills `out` (at most 255 × 32 bytes). False only when OpenSSL refuses the parameters
/// (for example an info longer than its 1024-byte cap).
bool hkdf_sha256(ByteView salt, ByteView input_key_material, ByteView info, std::span<std::uint8_t> out);

}  // namespace corvetail::core
