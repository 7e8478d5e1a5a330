#pragma once
// Likes, reports and tombstones as the like and report commands use them: probes, insertions
// that keep one like or report per person and message, the weighted sums, the tombstone that
// hides a message, and the moderation marks of the messages an interface shows. People are
// named by the base58 text of their peer id.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// A like as stored: the voter as peer id text.
struct StoredLike {
  std::string id;
  std::string message_id;
  std::string group_id;
  std::string voter;
  double voter_score = 0.0;
  std::int64_t timestamp = 0;
  Bytes signature;
  /// The voter's proof that it holds the group's key, passed on with the like; empty when it
  /// came without one.
  Bytes member_proof{};
};

/// A report as stored: the reporter as peer id text.
struct StoredReport {
  std::string id;
  std::string message_id;
  std::string group_id;
  std::string reporter;
  double reporter_score = 0.0;
  std::string reason;
  std::int64_t timestamp = 0;
  Bytes signature;
};

Result<bool> has_liked(SqliteStore& store, std::string_view group_id, std::string_view message_id,
                       std::string_view voter);
Result<bool> has_reported(SqliteStore& store, std::string_view group_id, std::string_view message_id,
                          std::string_view reporter);

/// False (nothing written) when the voter already liked the message; probe and insert hold the
/// writer lock together, so two likes racing cannot both be stored.
Result<bool> add_like(SqliteStore& store, const StoredLike& like);
/// The same for a report.
Result<bool> add_report(SqliteStore& store, const StoredReport& report);

/// A group keeps at most this many likes and this many reports; past that the oldest-dated give
/// way, so that however many keys a member of the group makes, it fills no disk.
inline constexpr std::int64_t kGroupLikesKept = 100'000;
inline constexpr std::int64_t kGroupReportsKept = 20'000;

/// Brings the group's likes, and its reports, down to their bound; how many went.
Result<std::int64_t> bound_group_likes(SqliteStore& store, std::string_view group_id);
Result<std::int64_t> bound_group_reports(SqliteStore& store, std::string_view group_id);

/// Sums of the scores of a message's likes and reports in the group; 0.0 when none.
Result<double> get_like_score_sum(SqliteStore& store, std::string_view group_id, std::string_view message_id);
Result<double> get_report_score_sum(SqliteStore& store, std::string_view group_id, std::string_view message_id);

/// Writes or replaces the message's tombstone.
Result<void> upsert_tombstone(SqliteStore& store, std::string_view message_id, std::string_view group_id,
                              double weighted_report_sum, std::int64_t hidden_at);

/// The like and report state of one message, as the interface reads it.
struct ModerationMarks {
  std::int64_t like_count = 0;
  std::int64_t report_count = 0;
  double weighted_sum = 0.0;
  bool is_tombstoned = false;
  bool user_liked = false;
  bool user_reported = false;
  double weighted_like_sum = 0.0;
};

/// Every requested id, from zeros, filled from the group's likes, reports and tombstones; `user`
/// marks the user's own likes and reports. An empty list reads nothing.
Result<std::map<std::string, ModerationMarks>> get_moderation_marks(SqliteStore& store, std::string_view group_id,
                                                                    std::span<const std::string> message_ids,
                                                                    std::string_view user);

}  // namespace corvetail::core
