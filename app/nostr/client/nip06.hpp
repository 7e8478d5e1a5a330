#pragma once
// NIP-06: the user's Nostr keys from the recovery phrase. The phrase is read as BIP-39 (checked
// first, so a bad phrase says why), its seed taken with the empty passphrase, and BIP-32 walks
// m/44'/1237'/0'/0/0 to the secret key.
#include <string_view>

#include "app/nostr/client/schnorr_keys.hpp"

namespace corvetail::app::nostr {

/// Fails with the BIP-39 check's text for a phrase that is not valid.
Result<NostrKeys> nip06_keys(std::string_view phrase);

}  // namespace corvetail::app::nostr
