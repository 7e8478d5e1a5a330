#pragma once
// The user's own messages of a chat that gives way, made again for the chat that takes its
// place. Each keeps its id, time, reply and contents (with the media it names, whose keys travel
// inside its sealed body) and is sealed as every own row of a private chat is, by the send gate:
// under the staying chat's key and the user's pseudonym there. Keeping the id is what makes each
// message arrive once: a program stores a message once per chat and id, and a live send waiting
// under that id (the copy meant for the chat that went) is replaced by the new one.
//
//   auto carried = carry_own_messages(store, identity, waiting_id, staying_id);
#include <string_view>
#include <vector>

#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app::pchat {

struct CarriedMessage {
  /// As the store keeps an own row: its plain fields, the sealed body and the pseudonym it
  /// travels under.
  core::ChatMessage row;
  /// The gossip envelope that carries the sealed row.
  Bytes envelope;
};

/// The own messages of `from`, oldest first (within a second in the order they were stored),
/// made again for `to`, a private chat this device seals for. A row the gate refuses is left out
/// with a warning; a store failure is the error.
Result<std::vector<CarriedMessage>> carry_own_messages(core::SqliteStore& store, const p2p::Keypair& identity,
                                                       std::string_view from, std::string_view to);

}  // namespace corvetail::app::pchat
