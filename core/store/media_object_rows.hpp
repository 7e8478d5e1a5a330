#pragma once
// The rows that describe one media object apart from the messages and vault entries that name
// it: its place in the media index, its decryption key, the HLS description of a video, the
// storage nodes' confirmations of a copy and a thumbnail miss. They go together when the
// object's local copy goes, so nothing is left that opens or points at bytes no longer here.
// Synchronous; callers on the runtime use the blocking pool.
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Deletes every row above of `cid` in one transaction; succeeds whether or not any existed.
Result<void> delete_media_object_rows(SqliteStore& store, std::string_view cid);

}  // namespace corvetail::core
