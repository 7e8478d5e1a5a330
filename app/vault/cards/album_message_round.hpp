#pragma once
// The album messages' steps around a seal round's re-seal: picking up the album messages the
// re-seal touched, and the round's end, where the watch follows the messages' current texts,
// takes the pairs to look at again into `pending` and the album card journal is purged up to
// what the watch has read. Neither fails: problems are logged. Synchronous.
#include "app/vault/cards/album_message_pass.hpp"

namespace corvetail::app {

/// The pass result with the album messages the journal names since the pass and the pass did
/// not see: all of them in `round_messages`, the own ones also in `own_messages`, and every one
/// in `undecided`.
AlbumPassResult collect_album_messages_after_reseal(core::SqliteStore& store, ByteView own_peer_id,
                                                    AlbumMessageWatch& watch, AlbumPassResult pass);

void flush_album_card_journal(AlbumMessageWatch& watch, core::SqliteStore& store,
                              const std::vector<core::ChatMessage>& round_messages, AlbumMessageKeys carry);

}  // namespace corvetail::app
