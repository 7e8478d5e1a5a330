#pragma once
// The key an earlier version of this node announced its location under: a secp256k1 key
// derived from the device key, so the announcement can be withdrawn by the same device in
// every later version. SHA-256 over a fixed 24-byte domain value, the device key's 32-byte
// secret and a counter byte, the first valid key of counters 0 to 255. Start-up puts it in a
// write-once slot before any Nostr task runs; it is never stored, logged or shown.
#include <optional>
#include <span>

#include "app/nostr/client/schnorr_keys.hpp"

namespace corvetail::app::nostr {

/// None when no counter gives a valid key (it never happens in practice).
std::optional<NostrKeys> derive_announce_key(std::span<const std::uint8_t, 32> device_secret);

/// Keeps the first key put in; a later one is dropped. False when the slot was already filled.
bool fill_announce_key_slot(NostrKeys keys);
/// Empty when start-up derived none (the device has no key of its own).
const NostrKeys* announce_key_slot();

}  // namespace corvetail::app::nostr
