#pragma once
// ChaCha20-Poly1305 (IETF, 96-bit nonce) through OpenSSL, whose vectorised code runs about
// twice as fast as libsodium's here: the transport's throughput rests on it. The bytes are
// those of RFC 8439 either way.
#include <array>
#include <cstdint>

#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::noise {

inline constexpr std::size_t kChaChaPolyTagLen = 16;
using ChaChaPolyKey = std::array<std::uint8_t, 32>;
using ChaChaPolyNonce = std::array<std::uint8_t, 12>;

/// Writes the ciphertext and then the tag (plaintext.size() + 16 bytes) at `out`.
void chacha_poly_seal(const ChaChaPolyKey& key, const ChaChaPolyNonce& nonce, ByteView ad, ByteView plaintext,
                      std::uint8_t* out);
/// Writes the plaintext (ciphertext.size() - 16 bytes) at `out`; false when the tag does not
/// match, and then what was written at `out` must not be used.
bool chacha_poly_open(const ChaChaPolyKey& key, const ChaChaPolyNonce& nonce, ByteView ad, ByteView ciphertext,
                      std::uint8_t* out);

}  // namespace corvetail::p2p::noise
