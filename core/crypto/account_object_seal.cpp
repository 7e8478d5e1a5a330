/*
 * Encrypts the account state's root and pages under one key and opens them again. A sealed object
 * is two version bytes, a random nonce and the ChaCha20-Poly1305 ciphertext with its tag. The kind
 * and page number are authenticated but not stored beside the ciphertext, so the opener must know
 * which object it asks for. Roots are checked, encoded and sealed in one call; a page is encoded
 * by encode_account_page, sealed by seal_account_object and opened by open_account_page.
 */
#include "core/crypto/account_object_seal.hpp"

#include <sodium.h>

#include <array>
#include <set>

#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kAccountObjectTag = "pchat/v1/acct";
constexpr std::size_t kAccountNonceOffset = 2;
// Two version bytes and a 12-byte nonce put the ciphertext at 14; its 16-byte tag makes an empty
// object 30 bytes long.
constexpr std::size_t kAccountCiphertextOffset = kAccountNonceOffset + crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kAccountMinBytes = kAccountCiphertextOffset + crypto_aead_chacha20poly1305_ietf_ABYTES;
static_assert(kAccountMinBytes == 30);
static_assert(kAccountPlaintextMaxBytes + kAccountMinBytes == kAccountObjectMaxBytes);

std::array<std::uint8_t, 19> account_object_aad(AccountKeyKind kind, std::uint32_t index) {
  std::array<std::uint8_t, 19> aad{};
  // The tag text fills bytes 0 to 12 and byte 13 stays zero; the kind is at 14 and the page number
  // at 15 to 18, so page 258 ends in 00 00 01 02. For a root the index is ignored. Any change to
  // these bytes makes objects already sealed impossible to open.
  std::copy(kAccountObjectTag.begin(), kAccountObjectTag.end(), aad.begin());
  aad[14] = static_cast<std::uint8_t>(kind);
  if (kind == AccountKeyKind::Page) {
    for (int i = 0; i < 4; ++i) aad[15 + i] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
  }
  return aad;
}

}  // namespace

AccountStateKey derive_account_state_key(const PchatSecret& identity_secret) {
  // Neither kind nor index enters the key: the root and the pages share it, and account_object_aad
  // keeps one from opening as another.
  return derive_pchat_subkey(identity_secret, pchat_label::acct_key, {});
}

PchatResult<Bytes> seal_account_object(const AccountStateKey& key, AccountKeyKind kind, std::uint32_t index,
                                       ByteView plaintext) {
  const AccountStateKey working = key;
  if (plaintext.size() > kAccountPlaintextMaxBytes) return tl::unexpected(RecordError::TooLarge);
  ensure_sodium();
  Bytes sealed(kAccountMinBytes + plaintext.size());
  sealed[0] = 0x01;
  sealed[1] = 0x01;
  // Each seal draws a fresh nonce, because repeating one under the same key breaks the cipher's
  // protection.
  randombytes_buf(sealed.data() + kAccountNonceOffset, crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
  const auto aad = account_object_aad(kind, index);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data() + kAccountCiphertextOffset, &written, plaintext.data(),
                                                plaintext.size(), aad.data(), aad.size(), nullptr,
                                                sealed.data() + kAccountNonceOffset, working.data()) != 0) {
    return tl::unexpected(RecordError::TooLarge);
  }
  return sealed;
}

PchatResult<Bytes> open_account_object(const AccountStateKey& key, AccountKeyKind kind, std::uint32_t index,
                                       ByteView sealed) {
  // Sizes and version first: an oversized or foreign blob costs no decryption.
  if (sealed.size() > kAccountObjectMaxBytes) return tl::unexpected(RecordError::TooLarge);
  // Must come before bytes 0 and 1 are read. The version is judged before the full length, so a
  // 10-byte blob starting with 02 gives UnsupportedVersion and one starting with 01 01 gives
  // BadFormat.
  if (sealed.size() < 2) return tl::unexpected(RecordError::BadFormat);
  if (sealed[0] != 0x01 || sealed[1] != 0x01) return tl::unexpected(RecordError::UnsupportedVersion);
  if (sealed.size() < kAccountMinBytes) return tl::unexpected(RecordError::BadFormat);

  const AccountStateKey working = key;
  ensure_sodium();
  const ByteView ciphertext = sealed.subspan(kAccountCiphertextOffset);
  // The 30-byte minimum leaves at least the tag in the ciphertext, so the subtraction cannot wrap;
  // 130 sealed bytes give 100 of plaintext.
  Bytes plaintext(ciphertext.size() - crypto_aead_chacha20poly1305_ietf_ABYTES);
  const auto aad = account_object_aad(kind, index);
  unsigned long long read = 0;
  // Fails alike for a wrong key, an altered byte, and an object asked for under another kind or
  // page number.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &read, nullptr, ciphertext.data(), ciphertext.size(),
                                                aad.data(), aad.size(), sealed.data() + kAccountNonceOffset,
                                                working.data()) != 0) {
    return tl::unexpected(RecordError::Decrypt);
  }
  return plaintext;
}

bool valid_account_root(const RootV1& root) {
  if (root.layout < 1 || root.layout > kAccountMaxLayout) return false;
  // Page numbers must be unique and below the layout, but need not all be listed: with layout 4,
  // pages 0 and 2 pass, while 0 and 4 or 2 and 2 do not.
  std::set<std::uint32_t> seen;
  for (const auto& page : root.pages) {
    if (page.index >= root.layout || !seen.insert(page.index).second) return false;
  }
  return true;
}

PchatResult<Bytes> encode_account_root(const RootV1& root) {
  auto padded = encode_root_v1_padded(root);
  if (!padded) return tl::unexpected(RecordError::TooLarge);
  return std::move(*padded);
}

// The page is not checked here: its index must equal the one given to seal_account_object and lie
// below its layout, or open_account_page will refuse it.
PchatResult<Bytes> encode_account_page(const PageV1& page) {
  auto padded = encode_page_v1_padded(page);
  if (!padded) return tl::unexpected(RecordError::TooLarge);
  return std::move(*padded);
}

PchatResult<Bytes> seal_account_root(const AccountStateKey& key, const RootV1& root) {
  if (!valid_account_root(root)) return tl::unexpected(RecordError::BadFormat);
  auto plaintext = encode_account_root(root);
  if (!plaintext) return tl::unexpected(plaintext.error());
  return seal_account_object(key, AccountKeyKind::Root, 0, *plaintext);
}

PchatResult<RootV1> open_account_root(const AccountStateKey& key, ByteView sealed) {
  auto plaintext = open_account_object(key, AccountKeyKind::Root, 0, sealed);
  if (!plaintext) return tl::unexpected(plaintext.error());
  auto root = decode_root_v1(*plaintext);
  if (!root || !valid_account_root(*root)) return tl::unexpected(RecordError::BadFormat);
  // Padding belongs to the sealed form alone, so the caller gets the root without it.
  root->padding.clear();
  return std::move(*root);
}

PchatResult<PageV1> open_account_page(const AccountStateKey& key, std::uint32_t index, ByteView sealed) {
  auto plaintext = open_account_object(key, AccountKeyKind::Page, index, sealed);
  if (!plaintext) return tl::unexpected(plaintext.error());
  auto page = decode_page_v1(*plaintext);
  // The authenticated data proves only the number the page was sealed under, so the number written
  // inside is compared as well.
  if (!page || page->index != index || page->layout < 1 || page->layout > kAccountMaxLayout || index >= page->layout) {
    return tl::unexpected(RecordError::BadFormat);
  }
  page->padding.clear();
  return std::move(*page);
}

}  // namespace corvetail::core
