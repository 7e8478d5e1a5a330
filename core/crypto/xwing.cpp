/*
 * Joins an ML-KEM-768 and an X25519 exchange into one 32-byte secret. Keys and ciphertexts share
 * one layout, the ML-KEM part first and the 32 X25519 bytes last, and the offsets below rely on
 * it. Both directions run X25519 first, give up if it yields zeros, then run ML-KEM and hash both
 * results in combine, which must see identical inputs on both sides for the secrets to agree.
 */
#include "core/crypto/xwing.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/crypto/sha3.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kMlKemPublicKeySize = mlkem768::kEncapsulationKeySize;
constexpr std::size_t kMlKemCiphertextSize = mlkem768::kCiphertextSize;
constexpr std::uint8_t kLabel[6] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};  // "\./" "/^\"

// The header writes its sizes as plain numbers; these checks tie them to the parts, 1184 + 32 =
// 1216 and 1088 + 32 = 1120.
static_assert(kXWingPublicKeySize == kMlKemPublicKeySize + crypto_scalarmult_BYTES);
static_assert(kXWingCiphertextSize == kMlKemCiphertextSize + crypto_scalarmult_BYTES);

// X25519; false when the result is all zeros (libsodium's constant-time check).
bool x25519(std::span<std::uint8_t, 32> out, const std::uint8_t* scalar, const std::uint8_t* point) {
  return crypto_scalarmult(out.data(), scalar, point) == 0;
}

XWingSharedSecret combine(const mlkem768::SharedSecret& mlkem_secret, const SecretBytes<32>& x25519_secret,
                          ByteView x25519_ciphertext, ByteView x25519_public_key) {
  XWingSharedSecret shared;
  // The order of the parts is fixed by the scheme, and changing it would give secrets no other
  // X-Wing implementation derives. No lengths are hashed in between because every part has a fixed
  // size.
  sha3_256({mlkem_secret.bytes(), x25519_secret.bytes(), x25519_ciphertext, x25519_public_key, kLabel}, shared.span());
  return shared;
}

}  // namespace

// A friend of both key classes, so the free functions here can reach the ML-KEM keys and the
// X25519 secret without public accessors for them.
struct XWingInternals {
  static const mlkem768::EncapsulationKey& mlkem_of(const XWingPublicKey& key) { return key.mlkem_; }
  static const mlkem768::DecapsulationKey& mlkem_of(const XWingSecretKey& key) { return key.mlkem_; }
  static const std::uint8_t* x25519_secret_of(const XWingSecretKey& key) { return key.x25519_secret_.data(); }

  static XWingSecretKey expand(std::span<const std::uint8_t, kXWingSeedSize> seed) {
    // The 96 bytes split in three: 0 to 31 and 32 to 63 seed the ML-KEM key pair, 64 to 95 become
    // the X25519 secret. Another split would turn the same stored seed into a different key. The
    // buffer wipes itself on return.
    SecretBytes<96> expanded;
    shake256({seed}, expanded.span());
    const auto seeds = expanded.view();
    auto mlkem = mlkem768::generate_key_pair(seeds.subspan<0, 32>(), seeds.subspan<32, 32>());
    return XWingSecretKey(std::move(mlkem), SecretBytes<32>(seeds.subspan<64, 32>()));
  }
};

XWingPublicKey::XWingPublicKey(mlkem768::EncapsulationKey mlkem, ByteView bytes) : mlkem_(std::move(mlkem)) {
  std::ranges::copy(bytes, bytes_.begin());
}

std::optional<XWingPublicKey> XWingPublicKey::parse(ByteView bytes) {
  // The exact size is checked first because taking the first 1184 bytes of a shorter view would be
  // undefined.
  if (bytes.size() != kXWingPublicKeySize) return std::nullopt;
  auto mlkem = mlkem768::EncapsulationKey::parse(bytes.first(kMlKemPublicKeySize));
  if (!mlkem) return std::nullopt;
  return XWingPublicKey(std::move(*mlkem), bytes);
}

bool XWingPublicKey::has_weak_x25519_part() const {
  ensure_sodium();
  // Any fixed scalar will do: a low-order point times any clamped scalar is the identity.
  static constexpr std::uint8_t kTestScalar[32] = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                                                   0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                                                   0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a};
  // The product itself is of no interest, only whether the multiplication reports zeros.
  std::array<std::uint8_t, 32> product{};
  return !x25519(product, kTestScalar, bytes_.data() + kMlKemPublicKeySize);
}

XWingSecretKey::XWingSecretKey(mlkem768::DecapsulationKey mlkem, const SecretBytes<32>& x25519_secret)
    : mlkem_(std::move(mlkem)), x25519_secret_(x25519_secret) {
  ensure_sodium();
  // Reads the member, since the parameter has been moved from by now. The copy fills the front of
  // public_key_ and the next line its last 32 bytes, the same layout that XWingPublicKey::parse
  // expects.
  std::ranges::copy(mlkem_.encapsulation_key().bytes(), public_key_.begin());
  crypto_scalarmult_base(public_key_.data() + kMlKemPublicKeySize, x25519_secret_.data());
}

XWingSecretKey XWingSecretKey::from_seed(std::span<const std::uint8_t, kXWingSeedSize> seed) {
  return XWingInternals::expand(seed);
}

std::optional<XWingEncapsulation> xwing_encapsulate(const XWingPublicKey& public_key,
                                                    std::span<const std::uint8_t, kXWingEncapsulationSeedSize> seed) {
  // Nothing random is drawn here: key and seed settle the outcome, so a repeated seed repeats both
  // ciphertext and secret.
  ensure_sodium();
  const std::uint8_t* x25519_public = public_key.bytes().data() + kMlKemPublicKeySize;
  const std::uint8_t* ephemeral = seed.data() + 32;
  XWingEncapsulation result;
  // A view into the result, not a copy: the ephemeral public key written through it lands at
  // offset 1088, and combine later reads it from there.
  const std::span<std::uint8_t, 32> x25519_ciphertext = std::span(result.ciphertext).subspan<kMlKemCiphertextSize, 32>();
  crypto_scalarmult_base(x25519_ciphertext.data(), ephemeral);
  SecretBytes<32> x25519_secret;
  if (!x25519(x25519_secret.span(), ephemeral, x25519_public)) return std::nullopt;

  auto mlkem = mlkem768::encapsulate(XWingInternals::mlkem_of(public_key), seed.first<32>());
  // Fills only the first 1088 bytes, so the X25519 part already in place stays.
  std::ranges::copy(mlkem.ciphertext, result.ciphertext.begin());
  result.shared_secret = combine(mlkem.shared_secret, x25519_secret, x25519_ciphertext, ByteView(x25519_public, 32));
  return result;
}

std::optional<XWingSharedSecret> xwing_decapsulate(const XWingSecretKey& secret_key,
                                                   std::span<const std::uint8_t, kXWingCiphertextSize> ciphertext) {
  ensure_sodium();
  const auto x25519_ciphertext = ciphertext.subspan<kMlKemCiphertextSize, 32>();
  SecretBytes<32> x25519_secret;
  if (!x25519(x25519_secret.span(), XWingInternals::x25519_secret_of(secret_key), x25519_ciphertext.data())) {
    return std::nullopt;
  }
  // Has no failure to test for: a ciphertext that does not match still yields a secret, and the
  // mismatch shows only when that secret is used.
  const auto mlkem = mlkem768::decapsulate(XWingInternals::mlkem_of(secret_key), ciphertext.first<kMlKemCiphertextSize>());
  // Hashes the receiver's own X25519 public key, the same 32 bytes the sender took from the end of
  // the key it encapsulated to.
  return combine(mlkem, x25519_secret, x25519_ciphertext, secret_key.public_key().subspan(kMlKemPublicKeySize));
}

}  // namespace corvetail::core
