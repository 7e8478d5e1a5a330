#pragma once
// Convergent sealing of media objects: the key follows from the plaintext, so equal plaintexts
// give equal sealed bytes, keys and content ids on every node. Any node can hold, serve and
// check a sealed object by its CID; only holders of the media key can read it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/crypto/sha256.hpp"
#include "p2p/util/bytes.hpp"

struct evp_cipher_ctx_st;

namespace corvetail::core {

/// 32-byte ChaCha20-Poly1305 key followed by the 12-byte nonce.
inline constexpr std::size_t kMediaKeyMaterialSize = 44;
inline constexpr std::size_t kMediaTagSize = 16;
using MediaKeyMaterial = std::array<std::uint8_t, kMediaKeyMaterialSize>;

struct SealedMedia {
  Bytes sealed;          // ciphertext followed by the 16-byte tag
  std::string key_hex;   // the 44 key bytes as 88 lower-case hex characters
  Sha256Digest plain_digest;
};

enum class MediaOpenError {
  MalformedKey,        // the key text does not give 44 bytes
  AeadFailed,          // the sealed bytes do not authenticate under the key
  CiphertextTooShort,  // the sealed bytes are shorter than the tag
};

/// The fixed text every caller reports the failure with, unchanged.
std::string_view to_string(MediaOpenError error);

enum class MediaRangeError {
  BadKey,         // the key text does not give 44 bytes; the buffer is unchanged
  PastCounter,    // the range ends past the 2^38 bytes the 32-bit block counter reaches
};

SealedMedia encrypt_convergent(ByteView plaintext);

/// Frees an OpenSSL cipher context; the pieces-by-piece sealer and opener own one each.
struct MediaCipherContextDeleter {
  void operator()(evp_cipher_ctx_st* context) const;
};
using MediaCipherContext = std::unique_ptr<evp_cipher_ctx_st, MediaCipherContextDeleter>;

/// Seals an object piece by piece, for objects too large to hold in memory. The key follows
/// from the plaintext's digest, so the caller reads the plaintext twice: once to hash it, then
/// again, in order, through `update`; `finish` gives the tag that ends the sealed object. Cut
/// anywhere, the bytes are those `encrypt_convergent` gives for the same plaintext.
class ConvergentSealer {
 public:
  explicit ConvergentSealer(const Sha256Digest& plain_digest);

  /// The media key, as `SealedMedia::key_hex` gives it.
  const std::string& key_hex() const { return key_hex_; }
  /// Seals the next plaintext bytes into `out`, which holds as many and may be `plain` itself.
  void update(ByteView plain, std::uint8_t* out);
  /// The tag of everything given to `update`; nothing may be given after it.
  std::array<std::uint8_t, kMediaTagSize> finish();

 private:
  MediaCipherContext context_;
  std::string key_hex_;
};

tl::expected<Bytes, MediaOpenError> decrypt_convergent(ByteView sealed, std::string_view key_text);

/// Opens a sealed object piece by piece, for objects too large to hold twice in memory: each
/// piece of ciphertext is decrypted in place in order, and only `finish` with the object's last
/// 16 bytes tells whether all of it was authentic. Until then the plaintext must not be used.
class ConvergentOpener {
 public:
  static tl::expected<ConvergentOpener, MediaOpenError> begin(std::string_view key_text);
  ConvergentOpener(ConvergentOpener&&) noexcept;
  ConvergentOpener& operator=(ConvergentOpener&&) noexcept;
  ~ConvergentOpener();

  /// The next ciphertext bytes, decrypted in place (the tag is never part of them).
  void update(std::span<std::uint8_t> bytes);
  /// AeadFailed unless `tag` authenticates everything given to `update`.
  tl::expected<void, MediaOpenError> finish(ByteView tag);

 private:
  explicit ConvergentOpener(MediaCipherContext context);
  MediaCipherContext context_;
};

/// Surrounding Unicode white space is ignored; hex digits in either case; exactly 44 bytes.
std::optional<MediaKeyMaterial> parse_media_key(std::string_view key_text);

/// Decrypts in place the bytes of a sealed object that start at `offset`. Nothing is
/// authenticated: bytes that fall on the tag come out as noise.
tl::expected<void, MediaRangeError> decrypt_media_range(std::span<std::uint8_t> buffer, std::string_view key_text,
                                                        std::uint64_t offset);

/// SHA-256 of the sealed bytes as 64 lower-case hex characters.
std::string media_cid(ByteView sealed);

}  // namespace corvetail::core
