#pragma once
// The two signatures of a sealed group row. The author block, inside the encrypted body, names
// the author and binds the public fields to the body for members who can open it. The row
// seal, made with a writer key derived per message, binds the public fields and the ciphertext
// for any node, member or not, without the group key.
#include <optional>
#include <string_view>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/seal_status.hpp"
#include "core/crypto/sha256.hpp"
#include "core/records/chat_message.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr std::size_t kAuthorBlockSize = 103;
inline constexpr std::size_t kRowSealSize = 103;
inline constexpr std::uint8_t kRowSealVersion = 0x01;

/// `wire_sender` when set, else `sender_peer_id`.
ByteView row_sender(const ChatMessage& row);

/// Fails when `group_id` or `id` is empty. Equal inputs give equal keys.
Result<p2p::Keypair> derive_group_row_writer_key(const p2p::Keypair& identity, std::string_view group_id,
                                                        std::string_view id);

Sha256Digest group_row_header_digest(const ChatMessage& row);

/// The bytes the writer key signs.
Bytes group_row_seal_input(const ChatMessage& row, ByteView writer_peer_id);
/// The bytes the author's identity key signs; `nonce` is the first 12 bytes of `enc_body`.
Bytes group_row_author_input(std::uint8_t version, const ChatMessage& row, ByteView nonce, ByteView author_peer_id,
                             ByteView body_prefix);

/// Appends the author field (version 2 when pseudonymous, else 1); fails, saying why, when the
/// row or body does not fit that version.
Result<Bytes> sign_author_block(const ChatMessage& row, const BodyNonce& nonce, ByteView body,
                                       const p2p::Keypair& identity, bool pseudonymous);

/// The 103-byte seal over the row's final `enc_body`; fails for an incomplete row.
Result<Bytes> make_row_seal(const ChatMessage& row, const p2p::Keypair& writer);

/// Seals an own message under the group key; fails when it is not the own message or a step
/// refuses, with that step's reason.
Result<ChatMessage> seal_group_row(const ChatMessage& message, const GroupKeyBytes& group_key,
                                          const p2p::Keypair& identity, bool pseudonymous);

/// Checks the author block of an opened body against the row.
SealStatus check_author_block(const ChatMessage& row, ByteView body);

enum class SealCheck { Valid, Absent, OtherVersion, Invalid };

/// Checks the outer seal; needs no group key.
SealCheck verify_message_seal(const ChatMessage& row);

/// The seal's writer is the writer the signed body names.
bool seal_matches_writer(ByteView seal, ByteView body, const SealStatus& status);

struct OpenedSenders {
  Bytes sender_peer_id;
  Bytes wire_sender;
  bool operator==(const OpenedSenders&) const = default;
};

/// Who the opened message shows as sender, and the pseudonym it travelled under.
OpenedSenders senders_after_open(const ChatMessage& row, ByteView body, const SealStatus& status);

std::optional<Bytes> writer_id_of_seal(ByteView seal);

}  // namespace corvetail::core
