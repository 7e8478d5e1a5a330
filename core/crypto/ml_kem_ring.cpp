/*
 * Implements arithmetic on 256-coefficient polynomials modulo q, together with their sampling and
 * packing into bytes. Sums and differences go through one masked subtraction and products through
 * a Barrett reduction, so each result is back below q before the next step relies on it. The
 * transform stops at pairs of coefficients, which is why multiplication works on 128 pairs with a
 * constant for each. Compressed values are bit fields for byte_encode, not operands for the
 * arithmetic.
 */
#include "core/crypto/ml_kem_ring.hpp"

#include <vector>

#include "core/crypto/secret_bytes.hpp"
#include "core/crypto/sha3.hpp"

namespace corvetail::core::mlkem {
namespace {

// r − q when r ≥ q, for r < 2q, by a mask instead of a branch.
std::uint16_t subtract_q_if_needed(std::uint32_t r) {
  // For r below q the subtraction wraps and sets bit 31, so the mask adds q back: 5 stays 5, while
  // 3330 becomes 1. Inputs of 2q or more would come out unreduced.
  const std::uint32_t t = r - kQ;
  const std::uint32_t below_q = 0u - (t >> 31);
  return static_cast<std::uint16_t>(t + (below_q & kQ));
}

// Barrett reduction: x mod q for any 32-bit x. The estimated quotient is at most one short,
// so one masked subtraction finishes it.
constexpr std::uint64_t kBarrettFactor = (std::uint64_t{1} << 32) / kQ;
std::uint16_t reduce(std::uint32_t x) {
  // The factor is rounded down, so the quotient may be too small but never too large: x = 3329
  // gives quotient 0 and remainder 3329, which the final subtraction turns into 0.
  const auto quotient = static_cast<std::uint32_t>((x * kBarrettFactor) >> 32);
  return subtract_q_if_needed(x - quotient * kQ);
}

std::uint16_t multiply(std::uint16_t a, std::uint16_t b) { return reduce(std::uint32_t{a} * b); }

// The `%` here only ever works on constants, while the two tables below are built at compile time.
constexpr std::uint32_t power_mod_q(std::uint32_t base, std::uint32_t exponent) {
  std::uint32_t result = 1;
  for (; exponent > 0; --exponent) result = result * base % kQ;
  return result;
}

constexpr std::uint32_t bit_reverse_7(std::uint32_t i) {
  std::uint32_t reversed = 0;
  for (int bit = 0; bit < 7; ++bit) reversed |= ((i >> bit) & 1u) << (6 - bit);
  return reversed;
}

// ζ^BitRev7(i) and ζ^(2·BitRev7(i)+1) for the 17th root of unity ζ = 17 (section 4.3).
constexpr std::uint16_t kZeta = 17;
// Bit-reversed order lets the transforms walk the table in sequence: entry 1 is 17^64, since 1
// reversed in seven bits is 64.
constexpr auto kZetas = [] {
  std::array<std::uint16_t, 128> zetas{};
  for (std::uint32_t i = 0; i < 128; ++i) zetas[i] = static_cast<std::uint16_t>(power_mod_q(kZeta, bit_reverse_7(i)));
  return zetas;
}();
constexpr auto kGammas = [] {
  std::array<std::uint16_t, 128> gammas{};
  for (std::uint32_t i = 0; i < 128; ++i) {
    gammas[i] = static_cast<std::uint16_t>(power_mod_q(kZeta, 2 * bit_reverse_7(i) + 1));
  }
  return gammas;
}();
constexpr std::uint16_t kInverse128 = 3303;  // 128⁻¹ mod q
static_assert(128u * kInverse128 % kQ == 1);

// ⌊n / q⌋ by a multiplication: exact for every n < 2^23, which covers (x·2^d + ⌊q/2⌋) for
// x < q and d ≤ 11.
constexpr std::uint64_t kDivisionShift = 36;
// The factor is rounded up; rounded down, exact multiples of q would come out one too small.
constexpr std::uint64_t kDivisionFactor = ((std::uint64_t{1} << kDivisionShift) + kQ - 1) / kQ;
std::uint32_t divide_by_q(std::uint32_t n) { return static_cast<std::uint32_t>((n * kDivisionFactor) >> kDivisionShift); }

// Rejection sampling over the XOF stream; gives the number of bytes used. Runs on the public
// seed of the matrix only.
int take_uniform(ByteView stream, Poly& out, int count, std::size_t& used) {
  // Three bytes give two 12-bit candidates: 01 D2 00 gives 0x201 and 0x00D. Candidates of q or
  // more are dropped, since reducing them would favour small values. The return value is the new
  // coefficient count, and `used` moves on so that a later call can resume.
  for (; used + 3 <= stream.size() && count < kN; used += 3) {
    const std::uint16_t d1 = stream[used] | static_cast<std::uint16_t>((stream[used + 1] & 0x0f) << 8);
    const std::uint16_t d2 = (stream[used + 1] >> 4) | static_cast<std::uint16_t>(stream[used + 2] << 4);
    if (d1 < kQ) out.c[count++] = d1;
    if (d2 < kQ && count < kN) out.c[count++] = d2;
  }
  return count;
}

}  // namespace

void poly_add(Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) a.c[i] = subtract_q_if_needed(std::uint32_t{a.c[i]} + b.c[i]);
}

void poly_subtract(Poly& a, const Poly& b) {
  // Adding q first keeps the difference between 1 and 2q − 1, so it cannot wrap and one
  // subtraction reduces it.
  for (int i = 0; i < kN; ++i) a.c[i] = subtract_q_if_needed(std::uint32_t{a.c[i]} + kQ - b.c[i]);
}

// The seven layers use table entries 1 to 127 in order and stop at length 2, leaving 128 pairs.
void ntt(Poly& f) {
  int k = 1;
  for (int length = 128; length >= 2; length /= 2) {
    for (int start = 0; start < kN; start += 2 * length) {
      const std::uint16_t zeta = kZetas[k++];
      for (int j = start; j < start + length; ++j) {
        const std::uint16_t t = multiply(zeta, f.c[j + length]);
        // The upper half is written first because it needs the old f.c[j], which the next line
        // overwrites.
        f.c[j + length] = subtract_q_if_needed(std::uint32_t{f.c[j]} + kQ - t);
        f.c[j] = subtract_q_if_needed(std::uint32_t{f.c[j]} + t);
      }
    }
  }
}

// Undoes the layers of ntt in reverse, so the table index runs from 127 down to 1.
void inverse_ntt(Poly& f) {
  int k = 127;
  for (int length = 2; length <= 128; length *= 2) {
    for (int start = 0; start < kN; start += 2 * length) {
      const std::uint16_t zeta = kZetas[k--];
      for (int j = start; j < start + length; ++j) {
        const std::uint16_t t = f.c[j];
        f.c[j] = subtract_q_if_needed(std::uint32_t{t} + f.c[j + length]);
        f.c[j + length] = multiply(zeta, subtract_q_if_needed(std::uint32_t{f.c[j + length]} + kQ - t));
      }
    }
  }
  // Each of the seven layers leaves the values doubled, 128 times in all, and this factor removes
  // that.
  for (auto& coefficient : f.c) coefficient = multiply(coefficient, kInverse128);
}

void multiply_ntt_accumulate(Poly& acc, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN / 2; ++i) {
    const std::uint16_t a0 = a.c[2 * i], a1 = a.c[2 * i + 1], b0 = b.c[2 * i], b1 = b.c[2 * i + 1];
    // Each pair is a product modulo X² − γ. a1·b1 is reduced before the factor γ because a product
    // of three coefficients could exceed 32 bits; the sums of two products fit.
    const std::uint32_t c0 = std::uint32_t{a0} * b0 + std::uint32_t{multiply(a1, b1)} * kGammas[i];
    const std::uint32_t c1 = std::uint32_t{a0} * b1 + std::uint32_t{a1} * b0;
    acc.c[2 * i] = reduce(acc.c[2 * i] + c0);
    acc.c[2 * i + 1] = reduce(acc.c[2 * i + 1] + c1);
  }
}

Poly sample_ntt(ByteView rho, std::uint8_t j, std::uint8_t i) {
  const std::uint8_t indices[2] = {j, i};
  Poly out;
  std::size_t used = 0;
  // Three SHAKE128 blocks almost always suffice; OpenSSL 3.0 cannot squeeze a sponge further,
  // so the rare longer draw recomputes a longer output, whose start is the same stream.
  std::array<std::uint8_t, 3 * 168> first{};
  shake128({rho, indices}, first);
  int count = take_uniform(first, out, 0, used);
  // `used` carries over, so sampling resumes where the shorter output ended. Each length is a
  // multiple of three, which keeps the candidates aligned.
  for (std::size_t length = 2 * first.size(); count < kN; length *= 2) {
    std::vector<std::uint8_t> longer(length);
    shake128({rho, indices}, longer);
    count = take_uniform(longer, out, count, used);
  }
  return out;
}

Poly sample_cbd_eta2(ByteView seed, std::uint8_t nonce) {
  const std::uint8_t nonce_byte[1] = {nonce};
  SecretBytes<64 * 2> stream;
  shake256({seed, nonce_byte}, stream.span());
  Poly out;
  for (int i = 0; i < kN / 2; ++i) {
    const std::uint32_t byte = stream.data()[i];
    for (int half = 0; half < 2; ++half) {
      const std::uint32_t bits = byte >> (4 * half);
      const std::uint32_t x = (bits & 1u) + ((bits >> 1) & 1u);
      const std::uint32_t y = ((bits >> 2) & 1u) + ((bits >> 3) & 1u);
      // The difference of two bit pairs lies between −2 and 2, and adding q keeps it unsigned: the
      // half-byte 0xC gives x = 0, y = 2 and the coefficient 3327.
      out.c[2 * i + half] = subtract_q_if_needed(x + kQ - y);
    }
  }
  return out;
}

void compress(Poly& f, int d) {
  const std::uint32_t mask = (1u << d) - 1;
  // Adding q/2 rounds to nearest, and the mask wraps the top value round to 0: for d = 4, 832
  // becomes 4, while 3328 gives 16 and then 0.
  for (auto& x : f.c) x = static_cast<std::uint16_t>(divide_by_q((std::uint32_t{x} << d) + kQ / 2) & mask);
}

void decompress(Poly& f, int d) {
  const std::uint32_t half = 1u << (d - 1);
  // For d = 4, 4 becomes (13316 + 8) >> 4 = 832. Inputs must be below 2^d for the result to stay
  // below q.
  for (auto& y : f.c) y = static_cast<std::uint16_t>((std::uint32_t{y} * kQ + half) >> d);
}

void byte_encode(const Poly& f, int d, std::span<std::uint8_t> out) {
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t written = 0;
  for (std::uint16_t coefficient : f.c) {
    // Coefficients must be below 2^d, or their high bits would spill into the next one. At most 7
    // bits wait in the buffer, and 256·d is a multiple of 8, so none are left at the end.
    buffer |= std::uint32_t{coefficient} << bits;
    bits += d;
    for (; bits >= 8; bits -= 8, buffer >>= 8) out[written++] = static_cast<std::uint8_t>(buffer);
  }
}

Poly byte_decode(ByteView in, int d) {
  const std::uint32_t mask = (1u << d) - 1;
  Poly out;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t read = 0;
  for (auto& coefficient : out.c) {
    for (; bits < d; bits += 8) buffer |= std::uint32_t{in[read++]} << bits;
    coefficient = static_cast<std::uint16_t>(buffer & mask);
    buffer >>= d;
    bits -= d;
  }
  if (d == 12) {
    // Twelve bits reach at most 4095, below 2q, so one subtraction is enough.
    for (auto& coefficient : out.c) coefficient = subtract_q_if_needed(coefficient);
  }
  return out;
}

}  // namespace corvetail::core::mlkem
