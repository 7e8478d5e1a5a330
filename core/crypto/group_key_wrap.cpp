/*
 * Wraps a group key for one X25519 public key and unwraps it with the matching secret. Each side
 * computes the shared secret from its own secret and the other's public key, then runs it with
 * both public keys through one derivation that gives the cipher key and the nonce. The ephemeral
 * secret is wiped inside the wrapping call, and only its public half travels.
 */
#include "core/crypto/group_key_wrap.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

#include "core/crypto/hkdf.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {

namespace {

constexpr std::string_view kWrapSalt = "crvt3-groupkey-wrap-v1";
constexpr std::string_view kWrapInfo = "wrap";

// Reached when the derivation or the encryption reports failure. Both work on fixed sizes here, so
// there is no bad input to report, and going on would use an incomplete key or wrap.
[[noreturn]] void memory_cipher_failed() {
  spdlog::critical("el cifrado en memoria no falla");
  std::abort();
}

}  // namespace

GroupKeyWrapMaterial derive_group_key_wrap(const X25519Key& shared, const X25519Key& eph_pub,
                                           const X25519Key& recipient) {
  // Bytes 0–31 hold the shared secret, 32–63 the ephemeral public key and 64–95 the recipient. The
  // order is part of the format: a change on one side makes every unwrap fail.
  std::array<std::uint8_t, 96> input{};
  std::ranges::copy(shared, input.begin());
  std::ranges::copy(eph_pub, input.begin() + 32);
  std::ranges::copy(recipient, input.begin() + 64);
  // 32 bytes of cipher key followed by 12 of nonce.
  std::array<std::uint8_t, 44> output{};
  const bool derived = hkdf_sha256(as_bytes(kWrapSalt), input, as_bytes(kWrapInfo), output);
  sodium_memzero(input.data(), input.size());
  if (!derived) memory_cipher_failed();
  GroupKeyWrapMaterial material{};
  std::copy_n(output.begin(), 32, material.key.begin());
  std::copy_n(output.begin() + 32, 12, material.nonce.begin());
  sodium_memzero(output.data(), output.size());
  return material;
}

Result<WrappedGroupKey> wrap_group_key(const GroupKeyBytes& group_key, const X25519Key& recipient) {
  ensure_sodium();
  X25519Key ephemeral{};
  randombytes_buf(ephemeral.data(), ephemeral.size());
  WrappedGroupKey out{};
  X25519Key shared{};
  crypto_scalarmult_base(out.eph_pub.data(), ephemeral.data());
  const bool agreed = crypto_scalarmult(shared.data(), ephemeral.data(), recipient.data()) == 0;
  // Wiped before the result is looked at, so the failure path is covered too.
  sodium_memzero(ephemeral.data(), ephemeral.size());
  if (!agreed) return fail("the recipient key is of small order: no shared secret exists");
  GroupKeyWrapMaterial material = derive_group_key_wrap(shared, out.eph_pub, recipient);
  sodium_memzero(shared.data(), shared.size());
  unsigned long long sealed_length = 0;
  // The nonce comes from the same derivation as the key, and the fresh ephemeral key gives a new
  // pair on each call.
  const int sealed = crypto_aead_chacha20poly1305_ietf_encrypt(out.sealed.data(), &sealed_length, group_key.data(),
                                                               group_key.size(), nullptr, 0, nullptr,
                                                               material.nonce.data(), material.key.data());
  out.nonce = material.nonce;
  sodium_memzero(material.key.data(), material.key.size());
  if (sealed != 0 || sealed_length != out.sealed.size()) memory_cipher_failed();
  return out;
}

tl::expected<GroupKeyBytes, UnwrapError> unwrap_group_key(const X25519Key& own_secret, const KeyWrap& wrap) {
  ensure_sodium();
  X25519Key eph_pub{};
  if (wrap.eph_pub.size() == eph_pub.size()) std::ranges::copy(wrap.eph_pub, eph_pub.begin());
  X25519Key shared{};
  // An ephemeral key left at zero is a point of small order, so a wrap with a wrong-sized one ends
  // here.
  if (crypto_scalarmult(shared.data(), own_secret.data(), eph_pub.data()) != 0) {
    return tl::unexpected(UnwrapError::OpenFailed);
  }
  // The recipient's public key is part of the derivation, so it is computed again from the secret.
  // A wrap made for another recipient yields a different key and fails to authenticate.
  GroupKeyWrapMaterial material = derive_group_key_wrap(shared, eph_pub, x25519_public_of(own_secret));
  sodium_memzero(shared.data(), shared.size());
  // Without this check the subtraction below would wrap for input shorter than the 16-byte tag.
  if (wrap.sealed.size() < crypto_aead_chacha20poly1305_ietf_ABYTES) {
    sodium_memzero(material.key.data(), material.key.size());
    return tl::unexpected(UnwrapError::OpenFailed);
  }
  Bytes plaintext(wrap.sealed.size() - crypto_aead_chacha20poly1305_ietf_ABYTES);
  unsigned long long plain_length = 0;
  const int opened = crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &plain_length, nullptr,
                                                               wrap.sealed.data(), wrap.sealed.size(), nullptr, 0,
                                                               material.nonce.data(), material.key.data());
  sodium_memzero(material.key.data(), material.key.size());
  if (opened != 0) return tl::unexpected(UnwrapError::OpenFailed);
  // Judged only after authentication: an authentic 47-byte input holds 31 bytes and gives
  // WrongLength, while an altered one gives OpenFailed whatever its length.
  if (plaintext.size() != kGroupKeySize) {
    sodium_memzero(plaintext.data(), plaintext.size());
    return tl::unexpected(UnwrapError::WrongLength);
  }
  GroupKeyBytes key{};
  std::ranges::copy(plaintext, key.begin());
  sodium_memzero(plaintext.data(), plaintext.size());
  return key;
}

X25519Key x25519_public_of(const X25519Key& secret) {
  ensure_sodium();
  X25519Key public_key{};
  crypto_scalarmult_base(public_key.data(), secret.data());
  return public_key;
}

}  // namespace corvetail::core
