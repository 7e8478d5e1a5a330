/*
 * Seals a group's row with the group key, signs the sealed form and packs it behind a fixed
 * header, and does the reverse for readers. The sealed body is the nonce followed by ciphertext
 * and tag, and the signature covers that body together with the plain group id and key version.
 * Decoding checks the form alone; decryption, the group id match and the signature are checked
 * when a card is opened. Failures come back as GroupCardError values.
 */
#include "core/node/sealed_group_card.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include "core/store/store_clock.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "p2p/multiformats/multihash.hpp"
#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

// These bytes precede the protobuf body and tell a card from other records before any parsing.
// Changing them makes stored cards unreadable.
constexpr std::array<std::uint8_t, 5> kCardHeader = {'C', 'S', 'G', 'C', 0x31};
constexpr std::size_t kNonceSize = crypto_aead_chacha20poly1305_IETF_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_IETF_ABYTES;
// The nonce is cut from the front of the sealed body by this length, so the layout of stored cards
// depends on it staying 12.
static_assert(kNonceSize == 12);

// The field numbers must match those in card_field below, which reads what this writes.
constexpr auto card_fields = [](auto& out, const SealedGroupCard& card) {
  out.string(1, card.group_id);
  out.uint32(2, card.key_version);
  out.bytes(3, card.sealed_body);
  out.bytes(4, card.publisher);
  out.bytes(5, card.signature);
  out.uint64(6, card.sealed_at);
};

pb::Status card_field(pb::Field& f, SealedGroupCard& card) {
  switch (f.number()) {
    case 1: return f.string("group_id", card.group_id);
    case 2: return f.uint32("key_version", card.key_version);
    case 3: return f.bytes("sealed_body", card.sealed_body);
    case 4: return f.bytes("publisher", card.publisher);
    case 5: return f.bytes("signature", card.signature);
    case 6: return f.uint64("sealed_at", card.sealed_at);
    // Unknown field numbers are passed over, so a card with additional fields still decodes.
    default: return f.skip();
  }
}

// A working copy of the group key that is wiped when it goes out of scope.
struct KeyCopy {
  explicit KeyCopy(const GroupKeyBytes& key) : bytes(key) {}
  // Unlike a plain memset before the end of an object's life, sodium_memzero is not optimised
  // away.
  ~KeyCopy() { sodium_memzero(bytes.data(), bytes.size()); }
  KeyCopy(const KeyCopy&) = delete;
  KeyCopy& operator=(const KeyCopy&) = delete;
  GroupKeyBytes bytes;
};

// Returns ciphertext and tag without the nonce, which the caller has to store. A nonce must not be
// used twice with one key.
std::optional<Bytes> seal(const GroupKeyBytes& group_key, ByteView nonce, ByteView plaintext) {
  KeyCopy key(group_key);
  // The tag adds 16 bytes, so 100 bytes of plaintext need room for 116.
  Bytes sealed(plaintext.size() + kTagSize);
  unsigned long long sealed_size = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_size, plaintext.data(), plaintext.size(),
                                                nullptr, 0, nullptr, nonce.data(), key.bytes.data()) != 0) {
    return std::nullopt;
  }
  sealed.resize(sealed_size);
  return sealed;
}

std::optional<Bytes> open(const GroupKeyBytes& group_key, ByteView nonce, ByteView sealed) {
  // Without this check the subtraction below would wrap round to a huge size for input shorter
  // than a tag.
  if (sealed.size() < kTagSize) return std::nullopt;
  KeyCopy key(group_key);
  Bytes plain(sealed.size() - kTagSize);
  unsigned long long plain_size = 0;
  // Decryption also verifies the tag, so a wrong key, a wrong nonce or a changed byte all end here
  // with no plaintext returned.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &plain_size, nullptr, sealed.data(), sealed.size(),
                                                nullptr, 0, nonce.data(), key.bytes.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(plain_size);
  return plain;
}

}  // namespace

std::string_view to_string(GroupCardError error) {
  switch (error) {
    case GroupCardError::NoGroupId: return "no group id";
    case GroupCardError::SealFailed: return "sealing failed";
    case GroupCardError::SignFailed: return "signing failed";
    case GroupCardError::NotACard: return "not a group card";
    case GroupCardError::Malformed: return "malformed group card";
    case GroupCardError::BodyTooShort: return "sealed body too short";
    case GroupCardError::OpenFailed: return "does not open with the group key";
    case GroupCardError::WrongGroup: return "names another group inside";
    case GroupCardError::UnknownPublisher: return "publisher key unknown";
    case GroupCardError::BadSignature: return "bad signature";
  }
  return "invalid group card";
}

// Signer and verifier both build the text here, so any change to it invalidates existing
// signatures. Group "g1", version 3 and body bytes ab 01 give "card-v1:g1:3:ab01".
std::string card_signing_text(std::string_view group_id, std::uint32_t key_version, ByteView sealed_body) {
  return fmt::format("card-v1:{}:{}:{}", group_id, key_version, hex_encode(sealed_body));
}

// The publisher id is written as given and not compared with the keypair. If the two do not belong
// together, the card is still made, but opening it fails.
GroupCardResult<SealedGroupCard> make_sealed_group_card(const Group& group, const GroupKeyBytes& group_key,
                                                        std::uint32_t key_version, const p2p::PeerId& publisher,
                                                        const p2p::Keypair& keypair) {
  if (group.id.empty()) return tl::unexpected(GroupCardError::NoGroupId);
  ensure_sodium();
  auto plaintext = encode_group(group);
  Bytes nonce(kNonceSize);
  randombytes_buf(nonce.data(), nonce.size());
  auto sealed = seal(group_key, nonce, plaintext);
  if (!sealed) return tl::unexpected(GroupCardError::SealFailed);

  SealedGroupCard card;
  card.group_id = group.id;
  card.key_version = key_version;
  // The nonce goes in front of the ciphertext, and the body must be complete before the signing
  // below, because the signature covers both parts.
  card.sealed_body = std::move(nonce);
  append(card.sealed_body, *sealed);
  auto signature = keypair.sign(as_bytes(card_signing_text(card.group_id, key_version, card.sealed_body)));
  if (!signature) return tl::unexpected(GroupCardError::SignFailed);
  card.signature = std::move(*signature);
  card.publisher = publisher.to_bytes();
  card.sealed_at = static_cast<std::uint64_t>(store_now_seconds());
  return card;
}

Bytes encode_sealed_group_card(const SealedGroupCard& card) {
  Bytes out(kCardHeader.begin(), kCardHeader.end());
  append(out, pb::encode(card, card_fields));
  return out;
}

GroupCardResult<SealedGroupCard> decode_sealed_group_card(ByteView bytes) {
  // Too short or differently marked input is NotACard, while a right header with a broken body is
  // Malformed, so callers can tell foreign data from damage.
  if (bytes.size() < kCardHeader.size() || !std::equal(kCardHeader.begin(), kCardHeader.end(), bytes.begin())) {
    return tl::unexpected(GroupCardError::NotACard);
  }
  auto card = pb::decode<SealedGroupCard>(bytes.subspan(kCardHeader.size()), "SealedGroupCard", card_field);
  if (!card) return tl::unexpected(GroupCardError::Malformed);
  return std::move(*card);
}

GroupCardResult<Group> open_sealed_group_card(const SealedGroupCard& card, const GroupKeyBytes& group_key) {
  // This guarantees that the split below stays in range. A 20-byte body passes, but leaves 8 bytes
  // after the nonce, less than a tag, and so ends as OpenFailed.
  if (card.sealed_body.size() <= kNonceSize) return tl::unexpected(GroupCardError::BodyTooShort);
  ByteView body(card.sealed_body);
  auto plaintext = open(group_key, body.first(kNonceSize), body.subspan(kNonceSize));
  if (!plaintext) return tl::unexpected(GroupCardError::OpenFailed);
  auto group = decode_group(*plaintext);
  if (!group) return tl::unexpected(GroupCardError::OpenFailed);
  // The id outside the seal is readable without the key, so it has to agree with the one that was
  // encrypted.
  if (group->id != card.group_id) return tl::unexpected(GroupCardError::WrongGroup);
  // Only identity-multihash peer ids carry their key; a hashed id cannot verify anything.
  auto publisher_key = p2p::public_key_of_peer_id(card.publisher);
  if (!publisher_key) return tl::unexpected(GroupCardError::UnknownPublisher);
  auto signed_text = card_signing_text(card.group_id, card.key_version, card.sealed_body);
  // The text is rebuilt from the card's own fields, so a changed group id, key version or body no
  // longer matches the signature.
  if (!publisher_key->verify(as_bytes(signed_text), card.signature)) return tl::unexpected(GroupCardError::BadSignature);
  // Every member seals its own card from its row, and may write any name there beside the
  // creator's true facts: the signature alone shows whose word the card is.
  if (!std::ranges::equal(card.publisher, group->creator_peer_id)) group->creator_name.clear();
  return std::move(*group);
}

// Needs no key and checks form alone: header, decoding, the expected group id and a body longer
// than its nonce. The signature is not looked at.
bool is_group_card_record(std::string_view group_id, ByteView value) {
  auto card = decode_sealed_group_card(value);
  return card && card->group_id == group_id && card->sealed_body.size() > kNonceSize;
}

GroupCardResult<std::variant<Group, SealedGroupCard>> decode_and_open_group_card(
    ByteView bytes, const std::optional<GroupKeyBytes>& group_key) {
  auto card = decode_sealed_group_card(bytes);
  if (!card) return tl::unexpected(card.error());
  // Without a key the card comes back still sealed and its signature unchecked. With a key the
  // result is a Group or an error, never the sealed card.
  if (!group_key) return std::variant<Group, SealedGroupCard>(std::move(*card));
  auto group = open_sealed_group_card(*card, *group_key);
  if (!group) return tl::unexpected(group.error());
  return std::variant<Group, SealedGroupCard>(std::move(*group));
}

}  // namespace corvetail::core
