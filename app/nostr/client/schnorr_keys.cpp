#include "app/nostr/client/schnorr_keys.hpp"

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#include <sodium.h>

#include <cstring>

#include "p2p/util/hex.hpp"

namespace corvetail::app::nostr {
namespace {

secp256k1_context* make_context() {
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  // Blinding against side channels; a context left unblinded still computes correctly.
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  [[maybe_unused]] const int blinded = secp256k1_context_randomize(context, seed.data());
  sodium_memzero(seed.data(), seed.size());
  return context;
}

}  // namespace

const secp256k1_context* secp_context() {
  static secp256k1_context* const context = make_context();
  return context;
}

bool is_valid_secret(std::span<const std::uint8_t, 32> secret) {
  return secp256k1_ec_seckey_verify(secp_context(), secret.data()) == 1;
}

Result<NostrKeys> NostrKeys::from_secret(std::span<const std::uint8_t, 32> secret) {
  NostrKeys keys;
  secp256k1_keypair pair;
  if (secp256k1_keypair_create(secp_context(), &pair, secret.data()) != 1) return fail("invalid secret key");
  secp256k1_xonly_pubkey x_only;
  [[maybe_unused]] const int derived = secp256k1_keypair_xonly_pub(secp_context(), &x_only, nullptr, &pair);
  (void)secp256k1_xonly_pubkey_serialize(secp_context(), keys.public_key_.data(), &x_only);
  std::memcpy(keys.keypair_.data(), pair.data, sizeof pair.data);
  sodium_memzero(pair.data, sizeof pair.data);
  return keys;
}

NostrKeys::~NostrKeys() { sodium_memzero(keypair_.data(), keypair_.size()); }

std::string NostrKeys::public_key_hex() const { return hex_encode(public_key_); }

SchnorrSignature NostrKeys::sign(const Digest32& digest) const {
  secp256k1_keypair pair;
  std::memcpy(pair.data, keypair_.data(), sizeof pair.data);
  std::array<std::uint8_t, 32> aux{};
  randombytes_buf(aux.data(), aux.size());
  SchnorrSignature signature{};
  (void)secp256k1_schnorrsig_sign32(secp_context(), signature.data(), digest.data(), &pair, aux.data());
  sodium_memzero(pair.data, sizeof pair.data);
  return signature;
}

bool verify_schnorr(const XOnlyKey& public_key, const SchnorrSignature& signature, const Digest32& digest) {
  secp256k1_xonly_pubkey key;
  if (secp256k1_xonly_pubkey_parse(secp_context(), &key, public_key.data()) != 1) return false;
  return secp256k1_schnorrsig_verify(secp_context(), signature.data(), digest.data(), digest.size(), &key) == 1;
}

}  // namespace corvetail::app::nostr
