#pragma once
// The seal of a private chat's message. Its row travels like any group row, but the private
// part (the encoded `EncryptedBody`) is encrypted under the chat key and signed by the sender's
// pseudonym for that chat, with the row's public fields bound into both the associated data
// and the signature: a node that relays the row learns neither the content nor who wrote it,
// and neither side can move a body onto another row.
//
// Sealed bytes (all integers big-endian):
//   0x02 0x01 | key version (4) | nonce (12) | ChaCha20-Poly1305( signature (64) ‖ body ) ‖ tag (16)
// so the shortest sealed message, with an empty body, is 98 bytes.
#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/sha256.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/pchat_record_error.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::uint8_t kPrivateSealFormat = 0x02;
inline constexpr std::uint8_t kPrivateSealVersion = 0x01;
inline constexpr std::size_t kPrivateSealHeaderSize = 18;  // format, version, key version, nonce
inline constexpr std::size_t kPrivateSealMinSize = kPrivateSealHeaderSize + kBodyTagSize + 64;

/// Why a sealed message is refused when opened; the numbers appear in log lines.
enum class OpenError : std::uint8_t {
  TooShort = 0,       // under 2 bytes; right format but under 98 bytes; plaintext under 64 bytes
  BadSignature = 1,   // the signature does not verify under the expected signer
  Undecryptable = 2,  // another key version, or the authenticated decryption fails
  WrongFormat = 4,    // the first two bytes are not 0x02 0x01
};

/// SHA-256 over "pchat/v1/hdr", a zero byte and the row's public fields (texts and byte
/// strings length-prefixed, numbers big-endian), streamed in the order every peer uses.
Sha256Digest private_message_header_digest(const ChatMessage& row);

/// Feeds `value` as its 4-byte big-endian length followed by its bytes.
void hash_len_prefixed(Sha256& hash, ByteView value);

/// "pchat/v1/msg2", chat id, 0, message id, 0, key version, header digest.
Bytes message_seal_aad(std::string_view chat_id, std::string_view message_id, std::uint32_t key_version,
                       const Sha256Digest& header);

/// What the pseudonym signs (under the domain tag "pchat/v1/sig/msg"): the length-prefixed chat
/// and message ids, the key version, the header digest and the SHA-256 of the body.
Bytes private_message_signed_bytes(std::string_view chat_id, std::string_view message_id, std::uint32_t key_version,
                                   const Sha256Digest& header, ByteView body);

struct SplitSignature {
  ByteView signature;  // the first 64 bytes
  ByteView body;       // the rest
};
/// Nothing when the plaintext is under 64 bytes.
std::optional<SplitSignature> split_signature(ByteView plaintext);

/// The sealed bytes under a fresh nonce, or BadIdentity when the pseudonym cannot sign.
PchatResult<Bytes> seal_private_message(const GroupKeyBytes& chat_key, std::uint32_t key_version,
                                        std::string_view chat_id, std::string_view message_id,
                                        const Sha256Digest& header, ByteView body, const p2p::Keypair& pseudonym);

/// The body, after the checks in the order of `OpenError`. `expected_signer` is the sender
/// pseudonym's peer id in byte form. Never throws.
tl::expected<Bytes, OpenError> open_private_message(const GroupKeyBytes& chat_key, std::uint32_t expected_version,
                                                    std::string_view chat_id, std::string_view message_id,
                                                    const Sha256Digest& header, ByteView expected_signer,
                                                    ByteView sealed);

/// The key version a sealed message names; nothing when it is shorter than its header or of
/// another format.
std::optional<std::uint32_t> private_seal_key_version(ByteView sealed);

}  // namespace corvetail::core
