#pragma once
// The periodic upkeep of reputation and moderation rows: stored scores refreshed from their
// inputs, each peer's global score as the average over its groups, and likes, reports and
// tombstones that have outlived their time removed.
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// The distinct peer texts with a reputation row in the group.
Result<std::vector<std::string>> list_reputation_peers(SqliteStore& store, std::string_view group_id);

/// Stores the score in the peer's row of the group and marks the row active now.
Result<void> update_reputation_score(SqliteStore& store, std::string_view group_id, std::string_view peer,
                                     double score);

/// The peer's global score (the average of its group scores, 0.05 without any) with the count
/// of its groups, written whole; the new score.
Result<double> update_global_reputation(SqliteStore& store, std::string_view peer);

/// Each deletes the rows dated before `before` (Unix seconds) and gives their number.
Result<std::int64_t> purge_likes_before(SqliteStore& store, std::int64_t before);
Result<std::int64_t> purge_reports_before(SqliteStore& store, std::int64_t before);

/// Deletes the tombstones of messages no report refers to any more; their number.
Result<std::int64_t> purge_orphan_tombstones(SqliteStore& store);

}  // namespace corvetail::core
