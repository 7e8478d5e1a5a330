#pragma once
// What withdrawing a message or a whole group takes from the store: the message marked known
// absent (so that history sync does not bring it back) and removed with its contenders, the
// media objects a message or a group's messages name, and whether anything still refers to an
// object before its file goes. Synchronous store users; run them on a blocking worker.
//
// A message names up to four kinds of object: its main file (`media_cid`), its thumbnail
// (`thumb_cid`), and a video's HLS init piece and segments. Each is an object of its own with
// its own file, rows and key, and each may be named by other messages too (a reshare, another
// video whose init piece has the same bytes) or by the vault.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// In one immediate transaction: records the message as deleted in `hist_known_absent` (with
/// its timestamp, 0 when the row is gone already), then removes its contenders and the row.
Result<void> mark_message_absent(SqliteStore& store, std::string_view group_id, std::string_view id,
                                 std::int64_t now);

/// Every object the message names: its main file, thumbnail, HLS init piece and segments, in
/// that order, empty ids left out and each id once. None for a message not stored.
Result<std::vector<std::string>> list_message_media_pieces(SqliteStore& store, std::string_view group_id,
                                                           std::string_view id);

/// `list_message_media_pieces` over all the group's messages, each id once.
Result<std::vector<std::string>> list_group_media_pieces(SqliteStore& store, std::string_view group_id);

/// When no message names the object any more, drops the vault entry that sending it made (one
/// with an origin group and in no album); an entry the user filed in an album stays.
Result<void> forget_sent_media_entry(SqliteStore& store, std::string_view cid);

/// Whether something still names the object: a message (as any of its four kinds), a vault
/// entry (as its file or its thumbnail), or the HLS description of a video that is itself
/// still named by a message or a vault entry.
Result<bool> is_media_referenced(SqliteStore& store, std::string_view cid);

}  // namespace corvetail::core
