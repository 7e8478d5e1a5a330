#pragma once
// The encrypted body of a sealed group row: its plaintext layout (the nine private fields,
// then the writer and author fields) and its encryption under the group key.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tl/expected.hpp>

#include "core/records/chat_message.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kGroupKeySize = 32;
inline constexpr std::size_t kBodyNonceSize = 12;
inline constexpr std::size_t kBodyTagSize = 16;
/// An `enc_body` shorter than nonce + tag cannot be opened.
inline constexpr std::size_t kMinEncBodySize = kBodyNonceSize + kBodyTagSize;

using GroupKeyBytes = std::array<std::uint8_t, kGroupKeySize>;
using BodyNonce = std::array<std::uint8_t, kBodyNonceSize>;

/// Body fields the `EncryptedBody` record does not declare.
inline constexpr std::uint32_t kWriterField = 14;
inline constexpr std::uint32_t kAuthorField = 15;

enum class BodyOpenError { TooShort, NotAuthentic };

/// The body scanner met a malformed encoding, a repeated or misplaced field, or a wire type
/// the field may not have.
struct MalformedBody {};

/// Nonce followed by the ChaCha20-Poly1305 ciphertext and tag (empty associated data).
Bytes seal_with_group_key(const GroupKeyBytes& key, const BodyNonce& nonce, ByteView body);
tl::expected<Bytes, BodyOpenError> open_with_group_key(const GroupKeyBytes& key, ByteView enc_body);

/// The `EncryptedBody` encoding of the message's nine private fields.
Bytes build_encrypted_body(const ChatMessage& message);

/// The payload of a length-delimited field that occurs at most once; nothing when absent.
tl::expected<std::optional<ByteView>, MalformedBody> find_body_field(ByteView encoding, std::uint32_t number);

struct BodyTrailer {
  ByteView prefix;                  // everything before the author field's key
  std::optional<ByteView> author;   // the author field's payload, when present
};

/// Splits off the author field, which must be length-delimited and end the input.
tl::expected<BodyTrailer, MalformedBody> split_body_trailer(ByteView encoding);

/// Appends the writer field; nothing when the writer id is not 38 bytes or the body is
/// malformed or already names a writer.
std::optional<Bytes> append_writer_field(ByteView body, ByteView writer_peer_id);

}  // namespace corvetail::core
