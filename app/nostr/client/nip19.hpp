#pragma once
// NIP-19 public keys: "npub1..." is the bech32 (BIP-173) form of the 32-byte x-only key, and
// NIP-21 writes it as the URI "nostr:npub1...". Only what the node reads is here.
#include <optional>
#include <string_view>

#include "app/nostr/client/schnorr_keys.hpp"

namespace corvetail::app::nostr {

/// The key of an "npub1..." text (in one case, checksum valid, 32 bytes); none otherwise.
std::optional<XOnlyKey> decode_npub(std::string_view text);

/// 64 hex digits (either case), "npub1...", or either of those after "nostr:".
std::optional<XOnlyKey> parse_public_key_text(std::string_view text);

}  // namespace corvetail::app::nostr
