#pragma once
// What the store needs once it is open for album cards to be followed: the journal of changes
// that make cards stale (its triggers and index), and the one-time snapshot of the account's
// legacy cards. Neither failure stops the start; both are logged.
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

void prepare_album_cards(core::SqliteStore& store, ByteView own_peer_id);

}  // namespace corvetail::app
