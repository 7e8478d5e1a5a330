/*
 * Chains the phrase check, the seed and the key derivation, wiping each intermediate secret after
 * its last use.
 */
#include "app/nostr/client/nip06.hpp"

#include <sodium.h>

#include "app/nostr/client/bip32.hpp"
#include "core/identity/bip39.hpp"

namespace corvetail::app::nostr {

Result<NostrKeys> nip06_keys(std::string_view phrase) {
  auto checked = core::bip39_parse(phrase);
  if (!checked) return tl::unexpected(checked.error());
  // Parsed only as a check: the seed is taken from the phrase itself.
  sodium_memzero(checked->data(), checked->size());
  auto seed = core::bip39_seed(phrase, "");
  if (!seed) return tl::unexpected(seed.error());
  static constexpr std::uint32_t kPath[] = {hardened(44), hardened(1237), hardened(0), 0, 0};
  auto secret = bip32_secret_at(*seed, kPath);
  // Wiped before the error check, so a failed derivation leaves no seed behind either.
  sodium_memzero(seed->data(), seed->size());
  if (!secret) return tl::unexpected(secret.error());
  auto keys = NostrKeys::from_secret(*secret);
  sodium_memzero(secret->data(), secret->size());
  return keys;
}

}  // namespace corvetail::app::nostr
