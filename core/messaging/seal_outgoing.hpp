#pragma once
// The send side around sealing: finding the group key, minting a group's first key only when
// nothing shows that the group is already encrypted elsewhere, sealing the own row, and keeping
// its envelope beside the plaintext in the store. Nothing leaves an encrypted group in plain.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/key_event_records.hpp"
#include "core/messaging/seal_refusal.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::core {

/// What the send flow needs from the running application.
struct OutgoingSealHooks {
  /// Publishes the key event of a newly minted key, so the account's other devices get it.
  std::function<void(KeyEventData)> publish_key_event;
  /// One second of the key guard's wait. The whole flow runs on a blocking worker.
  std::function<void()> wait_one_second;
  /// The running private-chat host's answer to "is this a private chat?"; nothing when the host
  /// is not running (the store answers then).
  std::function<std::optional<bool>(std::string_view)> private_chat_host;
};

/// The sealed row for publication, or why it cannot leave.
using SealedForGroup = tl::expected<ChatMessage, SealError>;

/// "el álbum", "la media" or "el mensaje".
std::string_view message_kind_noun(const ChatMessage& message);

/// Logs that the message cannot be sealed and returns that refusal.
SealError cannot_seal(const ChatMessage& message);

/// The group's first key, version 1, stored only if absent; the stored key when another send
/// won the race. Fails with an internal text.
Result<GroupKeyBytes> mint_group_key(SqliteStore& store, std::string_view group_id, const OutgoingSealHooks& hooks);

/// Seals an own message for its group, or for its private chat through that chat's gate, and
/// saves the envelope on the stored row.
SealedForGroup seal_message_for_group(SqliteStore& store, const p2p::Keypair& identity, const ChatMessage& message,
                                      const OutgoingSealHooks& hooks);

/// Stores the own message, then seals it; when sealing fails the store is put back as it was
/// (`previous` stored again, or the new row deleted).
SealedForGroup save_own_message_guarded(SqliteStore& store, const p2p::Keypair& identity, const ChatMessage& message,
                                        const std::optional<ChatMessage>& previous, const OutgoingSealHooks& hooks);

}  // namespace corvetail::core
