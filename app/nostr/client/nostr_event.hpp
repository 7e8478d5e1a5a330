#pragma once
// NIP-01 events: what is signed (the event's id is the SHA-256 of the compact JSON array
// [0, pubkey, created_at, kind, tags, content]), signing with BIP-340, and checking an event
// that came from elsewhere. Texts are UTF-8; hex fields are lower case.
//
//   auto event = sign_event(UnsignedEvent{10100, {{"d", "crvt3"}}, ""}, keys, now);
//   bool trusted = verify_event(event);     // id and signature both
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/nostr/client/schnorr_keys.hpp"

namespace corvetail::app::nostr {

using NostrTag = std::vector<std::string>;

struct NostrEvent {
  std::string id;      // 64 hex digits
  std::string pubkey;  // 64 hex digits: the author's x-only key
  std::int64_t created_at = 0;
  std::uint32_t kind = 0;
  std::vector<NostrTag> tags;
  std::string content;
  std::string sig;  // 128 hex digits
  bool operator==(const NostrEvent&) const = default;
};

/// What an author asks to have signed; the time is the signer's.
struct UnsignedEvent {
  std::uint32_t kind = 0;
  std::vector<NostrTag> tags;
  std::string content;
};

/// The NIP-01 serialisation whose SHA-256 is the id: no white space, texts with the seven named
/// escapes (\n \" \\ \r \t \b \f) and every other character as it is, control characters
/// too; texts that are not UTF-8 as repaired (U+FFFD).
std::string event_commitment(std::string_view pubkey, std::int64_t created_at, std::uint32_t kind,
                             const std::vector<NostrTag>& tags, std::string_view content);
Digest32 event_digest(std::string_view pubkey, std::int64_t created_at, std::uint32_t kind,
                      const std::vector<NostrTag>& tags, std::string_view content);

/// The event keeps its texts as hashed (repaired when not UTF-8).
NostrEvent sign_event(const UnsignedEvent& draft, const NostrKeys& keys, std::int64_t created_at);

/// True when the id is the digest of the event's fields and the signature is the author's.
bool verify_event(const NostrEvent& event);

/// The value of the first tag named `name` that has one.
std::optional<std::string> first_tag_value(const NostrEvent& event, std::string_view name);

/// The event as NIP-01 JSON.
std::string event_json(const NostrEvent& event);
/// An event of JSON text: the fields of NIP-01 with their types (a kind from 0 to 65535, an
/// integer time, tags of texts, hex of the right lengths); nothing about id or signature is
/// checked here. Fails naming the field.
Result<NostrEvent> parse_event_json(std::string_view text);

}  // namespace corvetail::app::nostr
