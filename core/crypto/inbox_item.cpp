/*
 * Seals a record into a single buffer and opens it again. Both directions get an X-Wing shared
 * secret, by encapsulating to the public key or decapsulating with the secret key, and item_key
 * turns it into the AEAD key. Size and leading bytes are checked before any key work, and no state
 * is kept between calls.
 */
#include "core/crypto/inbox_item.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "core/crypto/hkdf.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

constexpr std::uint8_t kSuite = 1;
constexpr std::size_t kCiphertextOffset = 2;
constexpr std::size_t kNonceOffset = kCiphertextOffset + kXWingCiphertextSize;
constexpr std::size_t kNonceSize = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;

// With the 1,120-byte X-Wing ciphertext the nonce starts at 2 + 1,120 = 1,122, the header ends at
// 1,134 and the tag brings the minimum to 1,150. A change to one size that breaks this sum stops
// the build.
static_assert(kNonceOffset + kNonceSize == kInboxItemHeaderSize);
static_assert(kInboxItemHeaderSize + kTagSize == kInboxItemMinBytes);
static_assert(kInboxItemRecordMaxBytes == 15'234);

using ItemKey = SecretBytes<crypto_aead_chacha20poly1305_ietf_KEYBYTES>;

ItemKey item_key(const XWingSharedSecret& shared, std::string_view tag) {
  ItemKey key;
  // HKDF refuses only an info over 1,024 bytes; the tags are 15 and 16.
  if (!hkdf_sha256({}, shared.bytes(), as_bytes(tag), key.span())) std::abort();
  return key;
}

}  // namespace

// The caller must pair `kind` with the tag open_inbox_item picks for it. Kind 1 sealed under the
// accept tag still succeeds here, but opening it ends in Decrypt.
PchatResult<Bytes> seal_inbox_item(std::uint8_t kind, std::string_view tag, ByteView kem_public_key, ByteView record) {
  if (record.size() > kInboxItemRecordMaxBytes) return tl::unexpected(RecordError::TooLarge);
  const auto public_key = XWingPublicKey::parse(kem_public_key);
  if (!public_key) return tl::unexpected(RecordError::BadFormat);
  if (public_key->has_weak_x25519_part()) return tl::unexpected(RecordError::WeakKem);

  ensure_sodium();
  SecretBytes<kXWingEncapsulationSeedSize> seed;
  randombytes_buf(seed.data(), seed.size());
  const auto encapsulated = xwing_encapsulate(*public_key, seed.view());
  if (!encapsulated) return tl::unexpected(RecordError::WeakKem);
  const ItemKey key = item_key(encapsulated->shared_secret, tag);

  // Sized once for header, ciphertext and tag: a 100-byte record gives 1,250 bytes, and encryption
  // writes straight in behind the header.
  Bytes item(kInboxItemMinBytes + record.size());
  item[0] = kind;
  item[1] = kSuite;
  std::ranges::copy(encapsulated->ciphertext, item.begin() + kCiphertextOffset);
  // The nonce must be in place before encryption, which reads it from the item.
  randombytes_buf(item.data() + kNonceOffset, kNonceSize);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(item.data() + kInboxItemHeaderSize, &written, record.data(),
                                                record.size(), as_bytes(tag).data(), tag.size(), nullptr,
                                                item.data() + kNonceOffset, key.data()) != 0) {
    return tl::unexpected(RecordError::TooLarge);
  }
  return item;
}

PchatResult<OpenedItem> open_inbox_item(const XWingSecretKey& secret_key, ByteView item) {
  if (item.size() > kInboxItemMaxBytes) return tl::unexpected(RecordError::TooLarge);
  if (item.size() <= 1) return tl::unexpected(RecordError::BadFormat);
  const auto kind = static_cast<InboxItemKind>(item[0]);
  if (kind != InboxItemKind::Request && kind != InboxItemKind::Accept) {
    return tl::unexpected(RecordError::UnsupportedVersion);
  }
  if (item[1] != kSuite) return tl::unexpected(RecordError::UnsupportedVersion);
  if (item.size() < kInboxItemMinBytes) return tl::unexpected(RecordError::BadFormat);

  const auto shared = xwing_decapsulate(secret_key, item.subspan<kCiphertextOffset, kXWingCiphertextSize>());
  // ML-KEM yields an unrelated secret, not an error, for a ciphertext made for another key, so
  // such an item is caught only by the tag check below.
  if (!shared) return tl::unexpected(RecordError::Decrypt);
  const std::string_view tag = kind == InboxItemKind::Request ? inbox_item_tag::request : inbox_item_tag::accept;
  const ItemKey key = item_key(*shared, tag);

  ensure_sodium();
  const ByteView ciphertext = item.subspan(kInboxItemHeaderSize);
  // The length check above keeps this from wrapping: a 1,150-byte item leaves 16 ciphertext bytes
  // and an empty record.
  OpenedItem opened{.kind = kind, .record = Bytes(ciphertext.size() - kTagSize)};
  unsigned long long read = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(opened.record.data(), &read, nullptr, ciphertext.data(),
                                                ciphertext.size(), as_bytes(tag).data(), tag.size(),
                                                item.data() + kNonceOffset, key.data()) != 0) {
    return tl::unexpected(RecordError::Decrypt);
  }
  return opened;
}

}  // namespace corvetail::core
