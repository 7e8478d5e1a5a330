#pragma once
// A person's reputation in one group as the like and report commands need it: the row that
// starts it, the count of reports the person made, and the score that weighs their judgments.
// The person is named by peer id text, their messages' senders by the hex of the peer id bytes.
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Creates the row (score 0.5, first seen and last active now) unless it exists.
Result<void> ensure_reputation_row(SqliteStore& store, std::string_view group_id, std::string_view peer);

/// One more report made by the person in the group; nothing when there is no row.
Result<void> count_report_made(SqliteStore& store, std::string_view group_id, std::string_view peer);

/// The score in 0..1 from the row's counters, the likes received (leaving out likes between two
/// people who like each other), the reports against the person's messages and the days since
/// first seen, recovering towards 0.5 a hundredth a day once the last report is a week old.
/// Never fails: an unreadable input counts as missing.
double compute_reputation_score(SqliteStore& store, std::string_view group_id, std::string_view peer,
                                std::string_view peer_hex);

}  // namespace corvetail::core
