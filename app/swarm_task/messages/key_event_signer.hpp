#pragma once
// Who may hand a group's key to the account's devices: only the group's proven creator
// (core/groups/group_creator.hpp), through an event it signed and published itself. A member's
// event, even validly signed, is refused, so a member cannot put a key of its own in the
// creator's place on the creator's devices, nor by naming itself creator in a card.
#include <cstdint>

#include "core/crypto/key_event_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::swarm_task {

enum class KeySignerVerdict : std::uint8_t {
  /// The group is a private chat, or the store cannot tell: the event is ignored.
  PrivateChat = 0,
  /// No issuer, an issuer other than the peer that sent it, or other than the group's proven
  /// creator (also when none is proven or the group cannot be read).
  NotCreator = 1,
  /// The creator issued it but its signature does not verify.
  BadSignature = 2,
  /// The creator issued it and signed it.
  Creator = 3,
};

/// `sender` is the id bytes of the peer the event came from, `own_account` this node's account.
KeySignerVerdict check_key_event_signer(core::SqliteStore& store, const core::KeyEventData& event, ByteView sender,
                                        ByteView own_account);

}  // namespace corvetail::app::swarm_task
