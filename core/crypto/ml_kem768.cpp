/*
 * Builds the key encapsulation scheme on top of the polynomial ring functions. Key generation
 * fills a decapsulation key that carries its own encapsulation key; encapsulation hashes a message
 * into a shared secret and the coins that drive a deterministic encryption; decapsulation
 * decrypts, encrypts again with the same coins and compares. Matrix, key vector and secret vector
 * stay in the NTT domain, so products are accumulated there and transformed back only when a
 * ciphertext or message is formed.
 */
#include "core/crypto/ml_kem768.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/crypto/sha3.hpp"

namespace corvetail::core::mlkem768 {

using mlkem::Poly;

namespace {

// One seed serves several polynomials, so each needs its own nonce: 0 to 2 for the first vector, 3
// to 5 for the second, and 6 for e₂. A repeated nonce would give the same polynomial twice.
constexpr int kSecondVectorNonce = kK;          // nonces: s (or y), then e (or e₁), then e₂
constexpr std::size_t kPolyBytes = 384;         // ByteEncode₁₂ of one polynomial
constexpr std::size_t kVectorBytes = kK * kPolyBytes;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kUBytes = kK * 32 * kDu;  // 960

static_assert(kEncapsulationKeySize == kVectorBytes + 32);
static_assert(kCiphertextSize == kUBytes + 32 * kDv);
static_assert(kDecapsulationKeySize == kVectorBytes + kEncapsulationKeySize + 32 + 32);

// The halves are views into `both`, not copies, so they must not outlive it.
template <std::size_t N>
ByteView first_half(const SecretBytes<N>& both) {
  return both.bytes().first(N / 2);
}
template <std::size_t N>
ByteView second_half(const SecretBytes<N>& both) {
  return both.bytes().subspan(N / 2);
}

}  // namespace

// Both key classes name this struct as a friend, which lets these functions fill and read their
// private fields; the free functions at the end only forward to it.
struct Internals {
  // Â from ρ, the key's last 32 bytes; public.
  static void expand_matrix(EncapsulationKey& ek) {
    const ByteView rho = ByteView(ek.bytes_).subspan(kVectorBytes);
    for (int i = 0; i < kK; ++i) {
      for (int j = 0; j < kK; ++j) {
        // The column goes before the row in the hashed index bytes. Swapping them would yield the
        // transposed matrix, and keys would no longer match other implementations.
        ek.a_hat_[i][j] = mlkem::sample_ntt(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i));
      }
    }
  }

  // K-PKE.KeyGen (algorithm 13) and ML-KEM.KeyGen_internal (algorithm 16).
  static DecapsulationKey generate(std::span<const std::uint8_t, kSeedSize> d, std::span<const std::uint8_t, kSeedSize> z) {
    // Hashing k after d makes one seed give unrelated keys for different parameter sets.
    const std::uint8_t k_byte[1] = {kK};
    SecretBytes<64> rho_sigma;
    sha3_512({d, k_byte}, rho_sigma.span());
    DecapsulationKey dk;
    EncapsulationKey& ek = dk.ek_;
    const ByteView rho = first_half(rho_sigma);
    // ρ has to be in the key bytes before expand_matrix, which reads it from there.
    std::copy(rho.begin(), rho.end(), ek.bytes_.begin() + kVectorBytes);
    expand_matrix(ek);

    Wiped<PolyVec> e;
    const ByteView sigma = second_half(rho_sigma);
    for (int i = 0; i < kK; ++i) dk.s_hat_[i] = mlkem::sample_cbd_eta2(sigma, static_cast<std::uint8_t>(i));
    for (int i = 0; i < kK; ++i) e.value[i] = mlkem::sample_cbd_eta2(sigma, static_cast<std::uint8_t>(kSecondVectorNonce + i));
    for (int i = 0; i < kK; ++i) {
      mlkem::ntt(dk.s_hat_[i]);
      mlkem::ntt(e.value[i]);
    }
    for (int i = 0; i < kK; ++i) {
      // t̂ starts as the error and gathers the row's products, giving Â∘ŝ + ê without a separate
      // addition.
      ek.t_hat_[i] = e.value[i];
      for (int j = 0; j < kK; ++j) mlkem::multiply_ntt_accumulate(ek.t_hat_[i], ek.a_hat_[i][j], dk.s_hat_[j]);
      mlkem::byte_encode(ek.t_hat_[i], 12, std::span(ek.bytes_).subspan(i * kPolyBytes, kPolyBytes));
    }
    // The hash covers the whole encoded key, so it waits until every t̂ polynomial and ρ are in
    // place.
    sha3_256({ek.bytes_}, ek.hash_);
    dk.z_ = SecretBytes<32>(z);
    return dk;
  }

  // K-PKE.Encrypt (algorithm 14).
  static void encrypt(const EncapsulationKey& ek, ByteView m, ByteView r, std::span<std::uint8_t, kCiphertextSize> out) {
    Wiped<PolyVec> y, u;
    Wiped<Poly> e2, v, mu;
    for (int i = 0; i < kK; ++i) y.value[i] = mlkem::sample_cbd_eta2(r, static_cast<std::uint8_t>(i));
    for (int i = 0; i < kK; ++i) u.value[i] = mlkem::sample_cbd_eta2(r, static_cast<std::uint8_t>(kSecondVectorNonce + i));
    e2.value = mlkem::sample_cbd_eta2(r, static_cast<std::uint8_t>(2 * kK));
    for (auto& poly : y.value) mlkem::ntt(poly);

    for (int i = 0; i < kK; ++i) {
      Wiped<Poly> product;
      // The indices are swapped against key generation because encryption multiplies by the
      // transpose of Â.
      for (int j = 0; j < kK; ++j) mlkem::multiply_ntt_accumulate(product.value, ek.a_hat_[j][i], y.value[j]);
      mlkem::inverse_ntt(product.value);
      mlkem::poly_add(u.value[i], product.value);  // u started as e₁
      // From here u holds 10-bit compressed values instead of ring coefficients, so no arithmetic
      // modulo q may follow.
      mlkem::compress(u.value[i], kDu);
      mlkem::byte_encode(u.value[i], kDu, out.subspan(i * 32 * kDu, 32 * kDu));
    }
    for (int j = 0; j < kK; ++j) mlkem::multiply_ntt_accumulate(v.value, ek.t_hat_[j], y.value[j]);
    mlkem::inverse_ntt(v.value);
    mlkem::poly_add(v.value, e2.value);
    // Each message bit becomes one coefficient, 0 or 1665, about half of q, so that small noise
    // can be rounded away on decryption.
    mu.value = mlkem::byte_decode(m, 1);
    mlkem::decompress(mu.value, 1);
    mlkem::poly_add(v.value, mu.value);
    mlkem::compress(v.value, kDv);
    mlkem::byte_encode(v.value, kDv, out.subspan(kUBytes));
  }

  // K-PKE.Decrypt (algorithm 15).
  static void decrypt(const DecapsulationKey& dk, ByteView c, std::span<std::uint8_t, 32> m) {
    Wiped<Poly> w, inner;
    for (int i = 0; i < kK; ++i) {
      Wiped<Poly> u;
      u.value = mlkem::byte_decode(c.subspan(i * 32 * kDu, 32 * kDu), kDu);
      mlkem::decompress(u.value, kDu);
      // The secret vector is kept in the NTT domain, so u must be transformed before the two are
      // multiplied.
      mlkem::ntt(u.value);
      mlkem::multiply_ntt_accumulate(inner.value, dk.s_hat_[i], u.value);
    }
    mlkem::inverse_ntt(inner.value);
    w.value = mlkem::byte_decode(c.subspan(kUBytes), kDv);
    mlkem::decompress(w.value, kDv);
    mlkem::poly_subtract(w.value, inner.value);
    // What remains is the message plus noise, and rounding to one bit removes the noise: 1700
    // gives (3400 + 1664) / 3329 = 1, while 200 gives 0 and 3300 gives 2, which the mask turns
    // into 0.
    mlkem::compress(w.value, 1);
    mlkem::byte_encode(w.value, 1, m);
  }

  static Encapsulation encapsulate(const EncapsulationKey& ek, std::span<const std::uint8_t, kSeedSize> m) {
    SecretBytes<64> key_and_coins;
    // The first 32 bytes become the shared secret and the last 32 the encryption coins. Including
    // the key's hash ties both to this recipient.
    sha3_512({m, ek.hash_}, key_and_coins.span());
    Encapsulation result;
    encrypt(ek, m, second_half(key_and_coins), result.ciphertext);
    result.shared_secret = SharedSecret(key_and_coins.view().first<32>());
    return result;
  }

  // ML-KEM.Decaps_internal (algorithm 18): the re-encryption must reproduce the ciphertext,
  // else the key is J(z ‖ c). Neither the comparison nor the choice branches.
  static SharedSecret decapsulate(const DecapsulationKey& dk, std::span<const std::uint8_t, kCiphertextSize> c) {
    SecretBytes<32> m;
    decrypt(dk, c, m.span());
    SecretBytes<64> key_and_coins;
    // This is the same hash as in encapsulate, so the right message brings back the same coins and
    // thus the same ciphertext, byte for byte.
    sha3_512({m.bytes(), dk.ek_.hash_}, key_and_coins.span());
    SharedSecret rejection;
    // The rejection key is computed even when it is not needed, so the work done does not depend
    // on whether the ciphertext matches.
    shake256({dk.z_.bytes(), c}, rejection.span());
    Wiped<Ciphertext> again;
    encrypt(dk.ek_, m.bytes(), second_half(key_and_coins), again.value);

    // sodium_memcmp gives 0 (equal) or -1 without branching; the mask is 0xff when equal.
    const auto keep = static_cast<std::uint8_t>(sodium_memcmp(c.data(), again.value.data(), kCiphertextSize) + 1);
    const auto mask = static_cast<std::uint8_t>(0u - keep);
    SharedSecret result;
    for (std::size_t i = 0; i < kSharedSecretSize; ++i) {
      const std::uint8_t candidate = key_and_coins.data()[i];
      // With mask 0xff the two rejection terms cancel and the candidate byte is left; with mask 0
      // the rejection byte stays.
      result.data()[i] = static_cast<std::uint8_t>(rejection.data()[i] ^ (mask & (candidate ^ rejection.data()[i])));
    }
    return result;
  }
};

std::optional<EncapsulationKey> EncapsulationKey::parse(ByteView bytes) {
  if (bytes.size() != kEncapsulationKeySize) return std::nullopt;
  EncapsulationKey ek;
  std::copy(bytes.begin(), bytes.end(), ek.bytes_.begin());
  std::array<std::uint8_t, kPolyBytes> again{};
  for (int i = 0; i < kK; ++i) {
    const ByteView encoded = bytes.subspan(i * kPolyBytes, kPolyBytes);
    ek.t_hat_[i] = mlkem::byte_decode(encoded, 12);
    // Decoding reduces modulo q, so an encoded 3329 reads as 0 and encodes back as 0, which
    // differs from the input and exposes the value.
    mlkem::byte_encode(ek.t_hat_[i], 12, again);
    if (!std::ranges::equal(again, encoded)) return std::nullopt;  // a value of q or more
  }
  Internals::expand_matrix(ek);
  sha3_256({ek.bytes_}, ek.hash_);
  return ek;
}

// s_hat_ is a plain array that would otherwise leave its contents in memory; every copy of the key
// clears its own.
DecapsulationKey::~DecapsulationKey() { secure_wipe(s_hat_.data(), sizeof s_hat_); }

// The parts start at offsets 0, 1152, 2336 and 2368 and end at 2400. The secret vector is written
// in its NTT form, as it is held.
SecretBytes<kDecapsulationKeySize> DecapsulationKey::encode() const {
  SecretBytes<kDecapsulationKeySize> out;
  const std::span<std::uint8_t> bytes = out.span();
  for (int i = 0; i < kK; ++i) mlkem::byte_encode(s_hat_[i], 12, bytes.subspan(i * kPolyBytes, kPolyBytes));
  std::ranges::copy(ek_.bytes_, bytes.begin() + kVectorBytes);
  std::ranges::copy(ek_.hash_, bytes.begin() + kVectorBytes + kEncapsulationKeySize);
  std::ranges::copy(z_.bytes(), bytes.begin() + kVectorBytes + kEncapsulationKeySize + 32);
  return out;
}

DecapsulationKey generate_key_pair(std::span<const std::uint8_t, kSeedSize> d, std::span<const std::uint8_t, kSeedSize> z) {
  return Internals::generate(d, z);
}

Encapsulation encapsulate(const EncapsulationKey& ek, std::span<const std::uint8_t, kSeedSize> m) {
  return Internals::encapsulate(ek, m);
}

SharedSecret decapsulate(const DecapsulationKey& dk, std::span<const std::uint8_t, kCiphertextSize> ciphertext) {
  return Internals::decapsulate(dk, ciphertext);
}

}  // namespace corvetail::core::mlkem768
