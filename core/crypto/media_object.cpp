#include "core/crypto/media_object.hpp"

#include <openssl/evp.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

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

// The ciphers run through OpenSSL's EVP, whose ChaCha20 is about twice as fast as libsodium's
// on the machines we measured; the bytes are those of RFC 8439 either way.
const EVP_CIPHER* fetched_cipher(const char* name) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) std::abort();
  return cipher;
}

MediaCipherContext new_context() {
  MediaCipherContext context(EVP_CIPHER_CTX_new());
  if (!context) std::abort();
  return context;
}

// EVP takes an int length: a video of several GiB goes through in pieces of this size, a
// whole number of ChaCha20 blocks.
constexpr std::size_t kCipherPiece = std::size_t{1} << 30;

// Runs `bytes` through the context's cipher into `out` (which may be `bytes` itself).
bool cipher_update(EVP_CIPHER_CTX* context, const std::uint8_t* bytes, std::size_t size, std::uint8_t* out) {
  for (std::size_t at = 0; at < size; at += kCipherPiece) {
    const int piece = static_cast<int>(std::min(kCipherPiece, size - at));
    int written = 0;
    if (EVP_EncryptUpdate(context, out + at, &written, bytes + at, piece) != 1) return false;
  }
  return true;
}

// XORs the buffer with the keystream from byte `position` of the stream on. OpenSSL's ChaCha20
// takes the 32-bit little-endian block counter and the 96-bit nonce as one 16-byte IV.
void xor_keystream(std::span<std::uint8_t> buffer, const MediaKeyMaterial& material, std::uint64_t position) {
  static const EVP_CIPHER* const cipher = fetched_cipher("ChaCha20");
  std::array<std::uint8_t, 16> iv{};
  const auto counter = static_cast<std::uint32_t>(position / kBlockSize);
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  std::copy_n(nonce_of(material), iv.size() - 4, iv.begin() + 4);
  MediaCipherContext context = new_context();
  bool ok = EVP_EncryptInit_ex2(context.get(), cipher, key_of(material), iv.data(), nullptr) == 1;
  // The range may start inside a block: the keystream bytes before it are run and dropped.
  std::array<std::uint8_t, kBlockSize> skipped{};
  ok = ok && cipher_update(context.get(), skipped.data(), position % kBlockSize, skipped.data());
  ok = ok && cipher_update(context.get(), buffer.data(), buffer.size(), buffer.data());
  sodium_memzero(skipped.data(), skipped.size());
  if (!ok) std::abort();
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
  SealedMedia out;
  out.plain_digest = sha256(plaintext);
  ConvergentSealer sealer(out.plain_digest);
  out.sealed = fresh_output_buffer(plaintext.size() + kMediaTagSize);
  sealer.update(plaintext, out.sealed.data());
  const auto tag = sealer.finish();
  std::copy(tag.begin(), tag.end(), out.sealed.begin() + static_cast<std::ptrdiff_t>(plaintext.size()));
  out.key_hex = sealer.key_hex();
  return out;
}

void MediaCipherContextDeleter::operator()(evp_cipher_ctx_st* context) const { EVP_CIPHER_CTX_free(context); }

// RFC 8439's AEAD in EVP's streaming form: the associated data first, then the plaintext in as
// many updates as it comes in, each continuing the keystream and the Poly1305 input where the
// last one stopped; the final call pads and closes the MAC with both lengths.
ConvergentSealer::ConvergentSealer(const Sha256Digest& plain_digest) : context_(new_context()) {
  static const EVP_CIPHER* const cipher = fetched_cipher("ChaCha20-Poly1305");
  ensure_sodium();
  MediaKeyMaterial material{};
  // Deriving a fixed length from fixed parameters cannot be refused.
  if (!hkdf_sha256(as_bytes(kSalt), plain_digest, as_bytes(kInfo), material)) std::abort();
  const ByteView associated = as_bytes(kAssociatedData);
  int written = 0;
  bool ok = EVP_EncryptInit_ex2(context_.get(), cipher, key_of(material), nonce_of(material), nullptr) == 1;
  ok = ok && EVP_EncryptUpdate(context_.get(), nullptr, &written, associated.data(), static_cast<int>(associated.size())) == 1;
  key_hex_ = hex_encode(material);
  sodium_memzero(material.data(), material.size());
  if (!ok) std::abort();  // fixed sizes and a fetched cipher: only a broken library fails
}

void ConvergentSealer::update(ByteView plain, std::uint8_t* out) {
  if (!cipher_update(context_.get(), plain.data(), plain.size(), out)) std::abort();
}

std::array<std::uint8_t, kMediaTagSize> ConvergentSealer::finish() {
  std::array<std::uint8_t, kMediaTagSize> tag{};
  int written = 0;
  const bool ok = EVP_EncryptFinal_ex(context_.get(), tag.data(), &written) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_GET_TAG, kMediaTagSize, tag.data()) == 1;
  if (!ok) std::abort();
  return tag;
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

namespace corvetail::core {

ConvergentOpener::ConvergentOpener(MediaCipherContext context) : context_(std::move(context)) {}
ConvergentOpener::ConvergentOpener(ConvergentOpener&&) noexcept = default;
ConvergentOpener& ConvergentOpener::operator=(ConvergentOpener&&) noexcept = default;
ConvergentOpener::~ConvergentOpener() = default;

tl::expected<ConvergentOpener, MediaOpenError> ConvergentOpener::begin(std::string_view key_text) {
  static const EVP_CIPHER* const cipher = fetched_cipher("ChaCha20-Poly1305");
  auto material = parse_media_key(key_text);
  if (!material) return tl::unexpected(MediaOpenError::MalformedKey);
  MediaCipherContext context = new_context();
  int written = 0;
  const ByteView associated = as_bytes(kAssociatedData);
  bool ok = EVP_DecryptInit_ex2(context.get(), cipher, key_of(*material), nonce_of(*material), nullptr) == 1;
  ok = ok && EVP_DecryptUpdate(context.get(), nullptr, &written, associated.data(), static_cast<int>(associated.size())) == 1;
  sodium_memzero(material->data(), material->size());
  if (!ok) std::abort();  // fixed sizes and a fetched cipher: only a broken library fails
  return ConvergentOpener(std::move(context));
}

void ConvergentOpener::update(std::span<std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kCipherPiece) {
    const int piece = static_cast<int>(std::min(kCipherPiece, bytes.size() - at));
    int written = 0;
    if (EVP_DecryptUpdate(context_.get(), bytes.data() + at, &written, bytes.data() + at, piece) != 1) std::abort();
  }
}

tl::expected<void, MediaOpenError> ConvergentOpener::finish(ByteView tag) {
  if (tag.size() != kMediaTagSize) return tl::unexpected(MediaOpenError::CiphertextTooShort);
  std::array<std::uint8_t, kMediaTagSize> expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  int written = 0;
  const bool ok = EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_SET_TAG, kMediaTagSize, expected.data()) == 1 &&
                  EVP_DecryptFinal_ex(context_.get(), expected.data(), &written) == 1;
  if (!ok) return tl::unexpected(MediaOpenError::AeadFailed);
  return {};
}

}  // namespace corvetail::core
