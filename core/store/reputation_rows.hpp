#pragma once
// A person's reputation in one group as the like and report commands need it: the row that
// starts it, the count of reports the person made, the reads behind the score (the row's
// counters, the likes and reports the person's messages received, the global score) and the
// score that weighs their judgments.
// The person is named by peer id text, their messages' senders by the hex of the peer id bytes.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Creates the row (score 0.5, first seen and last active now) unless it exists.
Result<void> ensure_reputation_row(SqliteStore& store, std::string_view group_id, std::string_view peer);

/// One more report made by the person in the group; nothing when there is no row.
Result<void> count_report_made(SqliteStore& store, std::string_view group_id, std::string_view peer);

/// The counters of the person's row in the group, in the row's order.
struct ReputationCounters {
  std::int64_t media_sent = 0;
  std::int64_t media_reported = 0;
  std::int64_t reports_validated = 0;
  std::int64_t reports_unfounded = 0;
  std::int64_t first_seen = 0;
  std::int64_t last_active = 0;
};

/// Absent when the person has no row in the group.
Result<std::optional<ReputationCounters>> get_reputation(SqliteStore& store, std::string_view group_id,
                                                         std::string_view peer);

/// The person's score across groups and the number of groups it averages.
struct GlobalReputation {
  double global_score = 0.0;
  std::int64_t groups_active = 0;
};

/// Absent when the person's global score was never written.
Result<std::optional<GlobalReputation>> get_global_reputation(SqliteStore& store, std::string_view peer);

/// The voter scores of the likes on the sender's messages in the group, leaving out the likes
/// of voters whose messages the sender liked in turn; 0.0 without likes.
Result<double> get_like_score_for_sender(SqliteStore& store, std::string_view group_id, std::string_view sender_hex,
                                         std::string_view sender);

/// The reporter scores of the reports on the sender's messages in the group; 0.0 without any.
Result<double> get_report_score_against_sender(SqliteStore& store, std::string_view group_id,
                                               std::string_view sender_hex);

/// When the sender's messages in the group were last reported; absent when never.
Result<std::optional<std::int64_t>> get_last_report_time_against_sender(SqliteStore& store, std::string_view group_id,
                                                                       std::string_view sender_hex);

/// The score in 0..1 from the row's counters, the likes received (leaving out likes between two
/// people who like each other), the reports against the person's messages and the days since
/// first seen, recovering towards 0.5 a hundredth a day once the last report is a week old.
/// Never fails: an unreadable input counts as missing.
double compute_reputation_score(SqliteStore& store, std::string_view group_id, std::string_view peer,
                                std::string_view peer_hex);

}  // namespace corvetail::core
