#pragma once
// The polynomial ring of ML-KEM (FIPS 203 sections 2.4 and 4): polynomials of 256
// coefficients modulo q = 3329, their number-theoretic transform, sampling, compression and
// byte encodings. Coefficients are always kept fully reduced, in [0, q).
//
// Everything that may touch secret values (arithmetic, the transform, the centred binomial
// sampling, compression, encoding) runs without branches or table look-ups on those values:
// reductions use multiplications and masks, never `%` or `/` on data. Only the uniform
// sampling of the public matrix branches on its (public) input.
#include <array>
#include <cstdint>
#include <span>

#include "p2p/util/bytes.hpp"

namespace corvetail::core::mlkem {

inline constexpr int kN = 256;
inline constexpr std::uint16_t kQ = 3329;

struct Poly {
  std::array<std::uint16_t, kN> c{};
};

/// a + b and a − b, coefficient by coefficient.
void poly_add(Poly& a, const Poly& b);
void poly_subtract(Poly& a, const Poly& b);

/// In place, to and from the NTT domain (FIPS 203 algorithms 9 and 10).
void ntt(Poly& f);
void inverse_ntt(Poly& f);
/// acc += a ∘ b, the product of two polynomials in the NTT domain (algorithms 11 and 12).
void multiply_ntt_accumulate(Poly& acc, const Poly& a, const Poly& b);

/// SampleNTT (algorithm 7) over SHAKE128 of the 32-byte seed followed by the bytes j and i.
Poly sample_ntt(ByteView rho, std::uint8_t j, std::uint8_t i);
/// SamplePolyCBD with η = 2 (algorithm 8) over SHAKE256 of the 32-byte seed and the nonce.
Poly sample_cbd_eta2(ByteView seed, std::uint8_t nonce);

/// Compress_d and Decompress_d (section 4.2.1), for 1 ≤ d ≤ 11.
void compress(Poly& f, int d);
void decompress(Poly& f, int d);

/// ByteEncode_d (algorithm 5): 32·d bytes into `out`, for 1 ≤ d ≤ 12.
void byte_encode(const Poly& f, int d, std::span<std::uint8_t> out);
/// ByteDecode_d (algorithm 6) of 32·d bytes; for d = 12 the values are reduced modulo q.
Poly byte_decode(ByteView in, int d);

}  // namespace corvetail::core::mlkem
