/*
 * Builds peer ids from public keys, bytes or base58 text, and turns them back into text. Text is
 * decoded and then handed to the byte parser, so both forms pass the same multihash check. Ids
 * made from a key or at random skip that check because their construction already satisfies it.
 */
#include "p2p/identity/peer_id.hpp"

#include <array>
#include <sodium.h>

#include "p2p/util/base58.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::p2p {
namespace {

using ParseError = PeerId::ParseError;

// The longest byte form (a 10-byte code, the length byte, 64 digest bytes) takes at most 103
// base58 characters; anything longer is refused before the quadratic decoding.
constexpr std::size_t kMaxTextSize = 128;

// An identity digest of 42 bytes passes; one of 43 is refused, and from_bytes then reports
// UnsupportedCode with the identity code.
bool accepted(const Multihash& hash) {
  return hash.code() == kMultihashSha2_256 ||
         (hash.code() == kMultihashIdentity && hash.size() <= kPeerIdInlineLimit);
}

}  // namespace

std::string PeerId::ParseError::to_string() const {
  switch (kind) {
    case Kind::B58: return "base-58 decode error: " + b58;
    case Kind::UnsupportedCode: return "unsupported multihash code '" + std::to_string(code) + "'";
    case Kind::InvalidMultihash: return "invalid multihash";
  }
  return "invalid multihash";
}

PeerId PeerId::from_public_key(const PublicKey& key) {
  const Bytes encoded = key.encode_protobuf();
  // An Ed25519 key encodes to 4 + 32 = 36 bytes, so it is stored inline and the id has 38 bytes
  // with the two-byte header.
  if (encoded.size() <= kPeerIdInlineLimit) return PeerId(*Multihash::identity(encoded));
  return PeerId(Multihash::sha2_256(encoded));
}

tl::expected<PeerId, ParseError> PeerId::from_bytes(ByteView bytes) {
  auto hash = Multihash::from_bytes(bytes);
  if (!hash) return tl::unexpected(ParseError{ParseError::Kind::InvalidMultihash, 0, {}});
  if (!accepted(*hash)) return tl::unexpected(ParseError{ParseError::Kind::UnsupportedCode, hash->code(), {}});
  return PeerId(*hash);
}

tl::expected<PeerId, Bytes> PeerId::try_from_vec(Bytes bytes) {
  auto id = from_bytes(bytes);
  // from_bytes only views the vector, so it can still be moved back to the caller; the parse error
  // itself is dropped.
  if (!id) return tl::unexpected(std::move(bytes));
  return *id;
}

tl::expected<PeerId, ParseError> PeerId::from_str(std::string_view text) {
  // Characters are checked before length: an overlong text with a bad character reports B58, one
  // without reports InvalidMultihash.
  if (auto error = base58_invalid_character(text)) return tl::unexpected(ParseError{ParseError::Kind::B58, 0, error->message});
  if (text.size() > kMaxTextSize) return tl::unexpected(ParseError{ParseError::Kind::InvalidMultihash, 0, {}});
  auto bytes = base58_decode(text);
  if (!bytes) return tl::unexpected(ParseError{ParseError::Kind::B58, 0, bytes.error().message});
  return from_bytes(*bytes);
}

// The result has 34 bytes, not the 38 of an inline Ed25519 id, so public_key_of_peer_id returns
// nothing for it.
PeerId PeerId::random() {
  ensure_sodium();
  std::array<std::uint8_t, 32> digest;
  randombytes_buf(digest.data(), digest.size());
  return PeerId(*Multihash::identity(digest));
}

std::string PeerId::to_base58() const { return base58_encode(to_bytes()); }

std::string PeerId::debug() const { return "PeerId(\"" + to_base58() + "\")"; }

Bytes peer_id_bytes_of_public_key(const PublicKey& key) { return PeerId::from_public_key(key).to_bytes(); }

}  // namespace corvetail::p2p

std::size_t std::hash<corvetail::p2p::PeerId>::operator()(const corvetail::p2p::PeerId& id) const noexcept {
  // The digest of an Ed25519 id is the key message itself, so the last bytes carry the entropy.
  std::size_t seed = std::hash<std::uint64_t>{}(id.multihash().code());
  for (std::uint8_t byte : id.multihash().digest()) seed = seed * 131 + byte;
  return seed;
}
