#include "core/crypto/media_object.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "core/crypto/hkdf.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/sodium.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {

namespace {

constexpr std::string_view kSalt = "crvt3-convergent-v1";
constexpr std::string_view kInfo = "media-object";
constexpr std::string_view kAssociatedData = "kqpa1-ytyr-a4";
constexpr std::size_t kKeySize = crypto_aead_chacha20poly1305_ietf_KEYBYTES;
constexpr std::uint64_t kBlockSize = 64;
constexpr std::uint64_t kCounterReach = std::uint64_t{1} << 38;  // 2^32 blocks of 64 bytes

const std::uint8_t* key_of(const MediaKeyMaterial& material) { return material.data(); }
const std::uint8_t* nonce_of(const MediaKeyMaterial& material) { return material.data() + kKeySize; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// XORs the buffer with the keystream from byte `position` of the stream on.
void xor_keystream(std::span<std::uint8_t> buffer, const MediaKeyMaterial& material, std::uint64_t position) {
  auto counter = static_cast<std::uint32_t>(position / kBlockSize);
  const std::size_t skip = position % kBlockSize;
  std::size_t done = 0;
  if (skip != 0 && !buffer.empty()) {
    std::array<std::uint8_t, kBlockSize> block{};
    crypto_stream_chacha20_ietf_xor_ic(block.data(), block.data(), block.size(), nonce_of(material), counter,
                                       key_of(material));
    done = std::min<std::size_t>(buffer.size(), kBlockSize - skip);
    for (std::size_t i = 0; i < done; ++i) buffer[i] ^= block[skip + i];
    sodium_memzero(block.data(), block.size());
    ++counter;
  }
  if (done < buffer.size()) {
    crypto_stream_chacha20_ietf_xor_ic(buffer.data() + done, buffer.data() + done, buffer.size() - done,
                                       nonce_of(material), counter, key_of(material));
  }
}

// A sealed video is written once into fresh memory; with 4 KiB pages the first-touch faults
// cost about as much as the cipher. Asking for huge pages before the buffer is touched
// removes most of them. The advice is only a hint: refusal changes nothing.
Bytes fresh_output_buffer(std::size_t size) {
  constexpr std::size_t kHugePageWorthwhile = std::size_t{4} << 20;
  Bytes out;
  if (size >= kHugePageWorthwhile) {
    out.reserve(size);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(out.data()) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(out.data()) + size;
    if (page > 0 && end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  out.resize(size);
  return out;
}

}  // namespace

SealedMedia encrypt_convergent(ByteView plaintext) {
  ensure_sodium();
  SealedMedia out;
  out.plain_digest = sha256(plaintext);
  MediaKeyMaterial material{};
  // Deriving a fixed length from fixed parameters cannot be refused.
  if (!hkdf_sha256(as_bytes(kSalt), out.plain_digest, as_bytes(kInfo), material)) std::abort();
  out.sealed = fresh_output_buffer(plaintext.size() + kMediaTagSize);
  unsigned long long sealed_length = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.sealed.data(), &sealed_length, plaintext.data(), plaintext.size(),
                                            as_bytes(kAssociatedData).data(), kAssociatedData.size(), nullptr,
                                            nonce_of(material), key_of(material));
  out.key_hex = hex_encode(material);
  sodium_memzero(material.data(), material.size());
  return out;
}

std::optional<MediaKeyMaterial> parse_media_key(std::string_view key_text) {
  const std::string_view text = trim_white_space(key_text);
  if (text.size() != 2 * kMediaKeyMaterialSize) return std::nullopt;
  MediaKeyMaterial material{};
  for (std::size_t i = 0; i < material.size(); ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      sodium_memzero(material.data(), material.size());
      return std::nullopt;
    }
    material[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return material;
}

std::string_view to_string(MediaOpenError error) {
  switch (error) {
    case MediaOpenError::MalformedKey: return "material de clave malformado";
    case MediaOpenError::AeadFailed: return "verificación AEAD fallida";
    case MediaOpenError::CiphertextTooShort: return "ciphertext más corto que la etiqueta";
  }
  return "";
}

tl::expected<Bytes, MediaOpenError> decrypt_convergent(ByteView sealed, std::string_view key_text) {
  ensure_sodium();
  auto material = parse_media_key(key_text);
  if (!material) return tl::unexpected(MediaOpenError::MalformedKey);
  if (sealed.size() < kMediaTagSize) {
    sodium_memzero(material->data(), material->size());
    return tl::unexpected(MediaOpenError::CiphertextTooShort);
  }
  Bytes plaintext(sealed.size() - kMediaTagSize);
  unsigned long long plain_length = 0;
  const int opened = crypto_aead_chacha20poly1305_ietf_decrypt(
      plaintext.data(), &plain_length, nullptr, sealed.data(), sealed.size(), as_bytes(kAssociatedData).data(),
      kAssociatedData.size(), nonce_of(*material), key_of(*material));
  sodium_memzero(material->data(), material->size());
  if (opened != 0) return tl::unexpected(MediaOpenError::AeadFailed);
  return plaintext;
}

tl::expected<void, MediaRangeError> decrypt_media_range(std::span<std::uint8_t> buffer, std::string_view key_text,
                                                        std::uint64_t offset) {
  ensure_sodium();
  auto material = parse_media_key(key_text);
  if (!material) return tl::unexpected(MediaRangeError::BadKey);
  // Block 0 makes the Poly1305 key; the plaintext starts at block 1.
  const std::uint64_t reach = kCounterReach - kBlockSize;
  if (offset > reach || buffer.size() > reach - offset) {
    sodium_memzero(material->data(), material->size());
    return tl::unexpected(MediaRangeError::PastCounter);
  }
  xor_keystream(buffer, *material, offset + kBlockSize);
  sodium_memzero(material->data(), material->size());
  return {};
}

std::string media_cid(ByteView sealed) { return hex_encode(sha256(sealed)); }

}  // namespace corvetail::core
