#pragma once
// The group's likes and reports listed whole or since a time (as history is answered with
// them), and one message's reports. Rows come in the order SQLite returns them; one row that
// cannot be read fails the listing, except a signature that is no blob, which reads as empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/moderation_votes.hpp"

namespace corvetail::core {

/// One report of a message, as the reports list of a message shows it.
struct MessageReport {
  std::string id;
  std::string reporter;
  double reporter_score = 0.0;
  std::string reason;
  std::int64_t timestamp = 0;
  bool operator==(const MessageReport&) const = default;
};

Result<std::vector<MessageReport>> list_message_reports(SqliteStore& store, std::string_view group_id,
                                                        std::string_view message_id);

Result<std::vector<StoredLike>> list_likes(SqliteStore& store, std::string_view group_id);
/// The likes dated after `since` (a like at `since` itself is left out).
Result<std::vector<StoredLike>> list_likes_since(SqliteStore& store, std::string_view group_id, std::int64_t since);

Result<std::vector<StoredReport>> list_reports(SqliteStore& store, std::string_view group_id);
Result<std::vector<StoredReport>> list_reports_since(SqliteStore& store, std::string_view group_id, std::int64_t since);

}  // namespace corvetail::core
