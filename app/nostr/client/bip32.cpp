#include "app/nostr/client/bip32.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <secp256k1.h>
#include <sodium.h>

#include <cstring>

namespace corvetail::app::nostr {
namespace {

/// A node of the derivation: its secret key and its chain code.
struct ExtendedKey {
  SecretKey secret{};
  std::array<std::uint8_t, 32> chain{};
  ~ExtendedKey() {
    sodium_memzero(secret.data(), secret.size());
    sodium_memzero(chain.data(), chain.size());
  }
};

using Mac = std::array<std::uint8_t, 64>;

Mac hmac_sha512(ByteView key, ByteView data) {
  Mac out{};
  unsigned int length = 0;
  (void)HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  return out;
}

/// Takes the left half of `mac` as the secret (plus `parent`, when given) and the right half as
/// the chain code; false when the sum is no valid key.
bool take_halves(const Mac& mac, const SecretKey* parent, ExtendedKey& into) {
  std::memcpy(into.chain.data(), mac.data() + 32, 32);
  if (parent == nullptr) {
    std::memcpy(into.secret.data(), mac.data(), 32);
    return is_valid_secret(into.secret);
  }
  into.secret = *parent;
  return secp256k1_ec_seckey_tweak_add(secp_context(), into.secret.data(), mac.data()) == 1;
}

/// The 33-byte compressed public key of a secret.
std::array<std::uint8_t, 33> compressed_public(const SecretKey& secret) {
  secp256k1_pubkey point;
  // A secret that reached this point is valid, so the point always exists.
  [[maybe_unused]] const int made = secp256k1_ec_pubkey_create(secp_context(), &point, secret.data());
  std::array<std::uint8_t, 33> out{};
  std::size_t length = out.size();
  (void)secp256k1_ec_pubkey_serialize(secp_context(), out.data(), &length, &point, SECP256K1_EC_COMPRESSED);
  return out;
}

bool derive_child(const ExtendedKey& parent, std::uint32_t index, ExtendedKey& child) {
  std::array<std::uint8_t, 37> data{};
  if (index & kHardened) {
    data[0] = 0;
    std::memcpy(data.data() + 1, parent.secret.data(), 32);
  } else {
    const auto point = compressed_public(parent.secret);
    std::memcpy(data.data(), point.data(), point.size());
  }
  for (int i = 0; i < 4; ++i) data[33 + i] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
  auto mac = hmac_sha512(parent.chain, data);
  const bool valid = take_halves(mac, &parent.secret, child);
  sodium_memzero(data.data(), data.size());
  sodium_memzero(mac.data(), mac.size());
  return valid;
}

}  // namespace

Result<SecretKey> bip32_secret_at(ByteView seed, std::span<const std::uint32_t> path) {
  static constexpr std::string_view kMasterKey = "Bitcoin seed";
  ExtendedKey node;
  auto mac = hmac_sha512(ByteView(reinterpret_cast<const std::uint8_t*>(kMasterKey.data()), kMasterKey.size()), seed);
  const bool master = take_halves(mac, nullptr, node);
  sodium_memzero(mac.data(), mac.size());
  if (!master) return fail("BIP-32: the seed gives no valid master key");
  for (const auto index : path) {
    ExtendedKey child;
    if (!derive_child(node, index, child)) return fail("BIP-32: the path gives no valid key");
    node.secret = child.secret;
    node.chain = child.chain;
  }
  return node.secret;
}

}  // namespace corvetail::app::nostr
