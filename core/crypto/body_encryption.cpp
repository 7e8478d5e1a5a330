/*
 * Encrypts and opens message bodies under the group key, and reads or extends a body's plaintext
 * encoding without decoding it into a record. One scanner walks the encoding field by field, and
 * both the lookup and the trailer split are built on it. They return views into the caller's
 * bytes, so those bytes must outlive the result. The writer field has to be appended before the
 * author field, because the split accepts an author field only at the very end.
 */
#include "core/crypto/body_encryption.hpp"

#include <sodium.h>

#include <limits>

#include "p2p/util/sodium.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::core {

namespace {

constexpr std::size_t kPeerIdSize = 38;

struct ScannedField {
  std::uint32_t number = 0;
  std::uint8_t wire_type = 0;
  std::size_t key_start = 0;
  std::size_t payload_start = 0;  // length-delimited fields only
  std::size_t end = 0;
};

// Walks an encoding one field at a time; any malformation ends the walk with failure.
class BodyScanner {
 public:
  explicit BodyScanner(ByteView input) : input_(input) {}

  bool done() const { return at_ == input_.size(); }

  // Reads the key, then skips the payload by wire type. A key byte of 0x72 (114) gives field 14
  // (114 >> 3) and wire type 2 (114 & 7).
  bool next(ScannedField& field) {
    field.key_start = at_;
    std::uint64_t key = 0;
    // Keys are held to 32 bits, so the field number fits in 29 and the cast below loses nothing.
    if (!varint(key) || key > std::numeric_limits<std::uint32_t>::max()) return false;
    field.number = static_cast<std::uint32_t>(key >> 3);
    field.wire_type = static_cast<std::uint8_t>(key & 7);
    if (field.number == 0) return false;
    std::uint64_t value = 0;
    switch (field.wire_type) {
      case 0:
        if (!varint(value)) return false;
        break;
      case 1:
        if (!advance(8)) return false;
        break;
      case 5:
        if (!advance(4)) return false;
        break;
      case 2:
        // The length is compared with the bytes left before at_ moves, so a huge length fails here
        // instead of carrying the position past the end.
        if (!varint(value) || value > input_.size() - at_) return false;
        field.payload_start = at_;
        at_ += static_cast<std::size_t>(value);
        break;
      // The group wire types 3 and 4 are refused along with the undefined 6 and 7.
      default:
        return false;
    }
    field.end = at_;
    return true;
  }

 private:
  bool varint(std::uint64_t& out) {
    ByteView rest = input_.subspan(at_);
    auto value = read_uvarint_lenient(rest);
    if (!value) return false;
    out = *value;
    // The reader shortens rest by what it consumed, so the new position follows from what is left.
    at_ = input_.size() - rest.size();
    return true;
  }
  bool advance(std::size_t length) {
    if (length > input_.size() - at_) return false;
    at_ += length;
    return true;
  }

  ByteView input_;
  // Never passes input_.size(), since each step forward is bounded by the bytes left; the
  // subtractions from the size rely on this.
  std::size_t at_ = 0;
};

}  // namespace

Bytes seal_with_group_key(const GroupKeyBytes& key, const BodyNonce& nonce, ByteView body) {
  ensure_sodium();
  // A body of 100 bytes gives 12 + 100 + 16 = 128 bytes.
  Bytes out(kBodyNonceSize + body.size() + kBodyTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned long long sealed_length = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + kBodyNonceSize, &sealed_length, body.data(), body.size(),
                                            nullptr, 0, nullptr, nonce.data(), key.data());
  return out;
}

tl::expected<Bytes, BodyOpenError> open_with_group_key(const GroupKeyBytes& key, ByteView enc_body) {
  ensure_sodium();
  // Keeps the size subtraction below from wrapping. Exactly 28 bytes pass and open to an empty
  // plaintext if the tag verifies.
  if (enc_body.size() < kMinEncBodySize) return tl::unexpected(BodyOpenError::TooShort);
  const ByteView ciphertext = enc_body.subspan(kBodyNonceSize);
  Bytes plaintext(ciphertext.size() - kBodyTagSize);
  unsigned long long plain_length = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &plain_length, nullptr, ciphertext.data(),
                                                ciphertext.size(), nullptr, 0, enc_body.data(), key.data()) != 0) {
    return tl::unexpected(BodyOpenError::NotAuthentic);
  }
  return plaintext;
}

Bytes build_encrypted_body(const ChatMessage& message) {
  return encode_encrypted_body(EncryptedBody{
      .text = message.text,
      .sender_name = message.sender_name,
      .thumb_data = message.thumb_data,
      .hls_manifest = message.hls_manifest,
      .media_filename = message.media_filename,
      .media_key = message.media_key,
      .hls_init_key = message.hls_init_key,
      .hls_segment_keys = message.hls_segment_keys,
      .thumb_key = message.thumb_key,
  });
}

tl::expected<std::optional<ByteView>, MalformedBody> find_body_field(ByteView encoding, std::uint32_t number) {
  BodyScanner scanner(encoding);
  std::optional<ByteView> found;
  ScannedField field;
  // The walk goes on to the end after a hit, so a repeat or a malformation further on still fails
  // the lookup.
  while (!scanner.done()) {
    if (!scanner.next(field)) return tl::unexpected(MalformedBody{});
    if (field.number != number) continue;
    if (field.wire_type != 2 || found) return tl::unexpected(MalformedBody{});
    found = encoding.subspan(field.payload_start, field.end - field.payload_start);
  }
  return found;
}

tl::expected<BodyTrailer, MalformedBody> split_body_trailer(ByteView encoding) {
  BodyScanner scanner(encoding);
  ScannedField field;
  while (!scanner.done()) {
    if (!scanner.next(field)) return tl::unexpected(MalformedBody{});
    if (field.number != kAuthorField) continue;
    // Anything after the author field, even a second author field, leaves its end short of the
    // input's and fails the split.
    if (field.wire_type != 2 || field.end != encoding.size()) return tl::unexpected(MalformedBody{});
    return BodyTrailer{encoding.first(field.key_start),
                       encoding.subspan(field.payload_start, field.end - field.payload_start)};
  }
  return BodyTrailer{encoding, std::nullopt};
}

std::optional<Bytes> append_writer_field(ByteView body, ByteView writer_peer_id) {
  if (writer_peer_id.size() != kPeerIdSize) return std::nullopt;
  auto existing = find_body_field(body, kWriterField);
  if (!existing || existing->has_value()) return std::nullopt;
  Bytes out(body.begin(), body.end());
  // The key byte is 14 · 8 + 2 = 0x72, and 38 is below 128, so the length takes a single varint
  // byte.
  out.push_back(0x72);
  out.push_back(static_cast<std::uint8_t>(kPeerIdSize));
  out.insert(out.end(), writer_peer_id.begin(), writer_peer_id.end());
  return out;
}

}  // namespace corvetail::core
