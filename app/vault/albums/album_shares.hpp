#pragma once
// Where the account has shared an album, answered from the store alone: its own album cards
// (provably its own) that carry the album itself, or an album above it together with a file of
// this one; and the cards that belong to exactly this album, which its deletion takes back.
// Walks up the parent links stop after as many steps as there are albums, so a stored cycle
// ends them. Synchronous, for the blocking pool; the store's errors come back as their text.
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/records/vault_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// Sorted by time, then group id.
tl::expected<std::vector<AlbumShare>, std::string> list_album_shares(core::SqliteStore& store, ByteView own_peer_id,
                                                                     const std::string& album_id);

/// The cards of exactly this album; none for an album inside a followed one.
tl::expected<std::vector<AlbumShare>, std::string> list_album_delete_shares(core::SqliteStore& store,
                                                                            ByteView own_peer_id,
                                                                            const std::string& album_id);

/// The local album a received card stands for, never one inside a followed album.
tl::expected<std::optional<std::string>, std::string> find_local_album_for_manifest(core::SqliteStore& store,
                                                                                   const std::string& group_id,
                                                                                   const std::string& message_id,
                                                                                   const std::string& album_json);

}  // namespace corvetail::app
