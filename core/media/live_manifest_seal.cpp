/*
 * Seals and opens live manifests with libsodium's ChaCha20-Poly1305, and makes the keys and
 * setting names that go with them. Both directions work out their offsets from the same size
 * constants, so a change of layout must be made in sealing and opening together. Opening looks at
 * the magic first: bytes without it are judged by date alone, and the key matters only for sealed
 * ones. Sealing explains a failure in words, while opening gives nothing whatever the cause.
 */
#include "core/media/live_manifest_seal.hpp"

#include <sodium.h>

#include <chrono>

#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

// Authenticated with each manifest but not stored in it. Changing this text would make manifests
// that are already sealed fail to open.
constexpr std::string_view kAssociated = "crvt3-live-manifest-v1";
constexpr std::size_t kNonceBytes = crypto_aead_chacha20poly1305_IETF_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_chacha20poly1305_IETF_ABYTES;
constexpr std::size_t kKeyBytes = crypto_aead_chacha20poly1305_IETF_KEYBYTES;

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For " ab " the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The decoded key, wiped when it goes out of scope.
struct ManifestKey {
  Bytes bytes;
  ~ManifestKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

const unsigned char* ustr(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

tl::expected<std::string, std::string> seal_live_manifest(std::string_view plaintext, std::string_view key_hex) {
  auto decoded = hex_decode(trimmed(key_hex));
  if (!decoded) return tl::unexpected(std::string("clave malformada"));
  ManifestKey key{std::move(*decoded)};
  // Checked once the bytes are inside ManifestKey, so a key of the wrong length is wiped on this
  // return too.
  if (key.bytes.size() != kKeyBytes) return tl::unexpected(std::string("clave de manifiesto no es de 32 bytes"));
  std::string out(kLiveManifestMagic);
  // Sized in full before pointers into it are taken, as a later resize could move the buffer. A
  // 100-byte manifest gives 11 + 12 + 100 + 16 = 139 bytes.
  out.resize(kLiveManifestMagic.size() + kNonceBytes + plaintext.size() + kTagBytes);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data()) + kLiveManifestMagic.size();
  // A nonce must not repeat under one key, so each seal draws a new one, and sealing the same text
  // twice gives different bytes.
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &written, ustr(plaintext), plaintext.size(),
                                                ustr(kAssociated), kAssociated.size(), nullptr, nonce,
                                                key.bytes.data()) != 0) {
    return tl::unexpected(std::string("el cifrado en memoria no falla"));
  }
  return out;
}

std::optional<std::string> open_live_manifest(std::string_view bytes, const std::optional<std::string>& key_hex,
                                              std::int64_t now) {
  if (!bytes.starts_with(kLiveManifestMagic)) {
    if (now >= kUnsealedManifestsEnd) return std::nullopt;
    return std::string(bytes);
  }
  if (!key_hex) return std::nullopt;
  auto decoded = hex_decode(trimmed(*key_hex));
  if (!decoded) return std::nullopt;
  ManifestKey key{std::move(*decoded)};
  if (key.bytes.size() != kKeyBytes) return std::nullopt;
  const std::size_t head = kLiveManifestMagic.size() + kNonceBytes;
  // The shortest sealed form is 39 bytes, an empty manifest. Without this check the size computed
  // below would wrap around to a huge number.
  if (bytes.size() < head + kTagBytes) return std::nullopt;
  const auto* nonce = ustr(bytes) + kLiveManifestMagic.size();
  std::string plain(bytes.size() - head - kTagBytes, '\0');
  unsigned long long read = 0;
  // The length passed covers ciphertext and tag together. A non-zero result means that the tag
  // does not match, be it through a wrong key or a changed nonce, ciphertext or tag.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &read, nullptr,
                                                nonce + kNonceBytes, bytes.size() - head, ustr(kAssociated),
                                                kAssociated.size(), nonce, key.bytes.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(read);
  return plain;
}

std::optional<std::string> open_live_manifest_now(std::string_view bytes, const std::optional<std::string>& key_hex) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 counts as second 0.
  return open_live_manifest(bytes, key_hex, seconds < 0 ? 0 : seconds);
}

std::string live_manifest_key_setting(std::string_view pubkey, std::string_view d) {
  return "live-manifest-key:" + std::string(pubkey) + ":" + std::string(d);
}

std::string random_hex_32() {
  Bytes key(kKeyBytes);
  randombytes_buf(key.data(), key.size());
  auto text = hex_encode(key);
  // Must follow hex_encode, which would otherwise encode zeros.
  sodium_memzero(key.data(), key.size());
  return text;
}

}  // namespace corvetail::core
