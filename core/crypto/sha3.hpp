#pragma once
// The SHA-3 family (FIPS 202) through OpenSSL: SHA3-256, SHA3-512 and the SHAKE extendable
// output functions. Every function hashes the concatenation of its parts, so callers never
// join secrets into a temporary buffer; OpenSSL's sponge state is cleared after each call.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

using Sha3_256Digest = std::array<std::uint8_t, 32>;
using Sha3_512Digest = std::array<std::uint8_t, 64>;

void sha3_256(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out);
Sha3_256Digest sha3_256(std::initializer_list<ByteView> parts);
void sha3_512(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 64> out);

/// `out.size()` bytes of output; any length.
void shake128(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out);
void shake256(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out);

}  // namespace corvetail::core
