#pragma once
// Key events and group keys against the store: applying a received event, making and storing
// the local identity's own, and the guard that keeps media of an encrypted group from leaving
// in plain. Synchronous store users; run them on a blocking worker.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/group_key_wrap.hpp"
#include "core/crypto/key_events.hpp"
#include "core/messaging/seal_refusal.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::core {

/// Rows made by other identities are kept up to this many per group.
inline constexpr std::uint64_t kForeignKeyEventCap = 64;

/// Whether the id names a private chat; a failed look-up counts as no. Only where answering no
/// is the stricter road (a group's checks then apply): nothing that answers no here may
/// announce, serve, mint, rename or open anything.
bool names_private_chat(SqliteStore& store, std::string_view group_id);
/// The same, where a failed look-up counts as yes: a private chat's key is the chat's own and is
/// never taken from a key event nor given one, so when the store cannot tell, nothing is done.
bool names_private_chat_or_unknown(SqliteStore& store, std::string_view group_id);

/// Applies a received event; an event of a private chat, or of a group the store cannot tell
/// from one, is dropped. Synchronous store user.
KeyEventOutcome apply_key_event(SqliteStore& store, const KeyEventData& event, ByteView local_peer_id,
                                const X25519Key& own_secret, const X25519Key& own_public);

/// Makes, signs and stores the local identity's event for the key; nothing for a private chat
/// (or a group the store cannot tell from one), an event already stored (or a failed look-up),
/// or a failed signature. Stored events are served to every asker.
std::optional<KeyEventData> sign_and_store_key_event(SqliteStore& store, std::string_view group_id,
                                                     const GroupKeyBytes& group_key, std::uint32_t key_version,
                                                     const p2p::Keypair& identity);

/// The guard of album and media publishing: fails with the text shown to the user, and when the
/// store cannot tell whether the id names a private chat.
tl::expected<void, SealError> require_group_key(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
