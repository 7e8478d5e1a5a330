#pragma once
// The thumbnails a group lacks, and the negative cache of the ones a Nerve node said it does not
// hold inline (`thumb_misses`), which keeps incurable holes out of the batches for a while.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Records that each thumbnail was asked for at `asked_at` and not obtained (a thumbnail already
/// recorded takes the new time). Not one transaction: the first failure ends the call and the
/// ids before it stay recorded.
Result<void> note_thumb_miss(SqliteStore& store, const std::vector<std::string>& thumb_cids, std::int64_t asked_at);

/// Deletes the misses recorded before `before` (one recorded exactly then stays).
Result<void> purge_thumb_misses_before(SqliteStore& store, std::int64_t before);

/// The distinct thumbnail ids of the group's readable messages that lack inline bytes, whose
/// thumbnail and media are both not stored as files and that no Nerve node declared missing
/// after `missed_after`; the thumbnail of the newest message first, at most `limit`.
Result<std::vector<std::string>> list_missing_inline_thumbs(SqliteStore& store, std::string_view group_id,
                                                            std::int64_t missed_after, std::int64_t limit);

}  // namespace corvetail::core
