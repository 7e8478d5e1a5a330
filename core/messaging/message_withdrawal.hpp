#pragma once
// What withdrawing a message or a whole group takes from the store: the message marked known
// absent (so that history sync does not bring it back) and removed with its contenders, the
// media objects a group's messages name, and whether anything still refers to an object before
// its file goes. Synchronous store users; run them on a blocking worker.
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

/// The distinct non-empty `media_cid` of the group's messages.
Result<std::vector<std::string>> list_group_media_cids(SqliteStore& store, std::string_view group_id);

/// When no message names the object any more, drops the vault entry that sending it made (one
/// with an origin group and in no album); an entry the user filed in an album stays.
Result<void> forget_sent_media_entry(SqliteStore& store, std::string_view cid);

/// Whether a message (as its main file, thumbnail or HLS init piece) or a vault entry still
/// names the object.
Result<bool> is_media_referenced(SqliteStore& store, std::string_view cid);

}  // namespace corvetail::core
