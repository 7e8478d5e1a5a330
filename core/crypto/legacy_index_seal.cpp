/*
 * Opens a sealed index in one pass: size and format checks, authenticated decryption, then
 * decoding. The plaintext exists only in a local buffer, which is wiped before returning.
 */
#include "core/crypto/legacy_index_seal.hpp"

#include <sodium.h>

#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kIndexTag = "pchat/v1/index";
constexpr std::size_t kLegacyNonceOffset = 2;
constexpr std::size_t kLegacyCiphertextOffset = kLegacyNonceOffset + crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
// 2 format bytes + 12 nonce + 16 tag = 30, the size of a sealed empty plaintext.
constexpr std::size_t kMinBytes = kLegacyCiphertextOffset + crypto_aead_chacha20poly1305_ietf_ABYTES;
static_assert(kMinBytes == 30);

}  // namespace

PchatResult<IndexV1> open_legacy_index(const IndexKeys& keys, ByteView sealed) {
  if (sealed.size() > kLegacyIndexMaxBytes) return tl::unexpected(RecordError::TooLarge);
  if (sealed.size() <= 1) return tl::unexpected(RecordError::BadFormat);
  if (sealed[0] != 0x01 || sealed[1] != 0x01) return tl::unexpected(RecordError::UnsupportedVersion);
  if (sealed.size() < kMinBytes) return tl::unexpected(RecordError::BadFormat);

  ensure_sodium();
  const ByteView ciphertext = sealed.subspan(kLegacyCiphertextOffset);
  // Cannot wrap, as at least 16 bytes remain after the offset; a 30-byte input gives an empty
  // plaintext, which still goes to the decoder.
  Bytes plaintext(ciphertext.size() - crypto_aead_chacha20poly1305_ietf_ABYTES);
  unsigned long long read = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &read, nullptr, ciphertext.data(), ciphertext.size(),
                                                as_bytes(kIndexTag).data(), kIndexTag.size(),
                                                sealed.data() + kLegacyNonceOffset, keys.index_key.data()) != 0) {
    return tl::unexpected(RecordError::Decrypt);
  }
  auto index = decode_index_v1(plaintext);
  // Wiped before the result is looked at, so that a failed decode leaves no plaintext behind
  // either.
  sodium_memzero(plaintext.data(), plaintext.size());
  if (!index) return tl::unexpected(RecordError::BadFormat);
  return std::move(*index);
}

}  // namespace corvetail::core
