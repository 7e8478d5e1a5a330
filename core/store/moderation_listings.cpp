/*
 * Reads likes and reports into records, one statement per listing. The public functions pick the
 * SQL and a row reader, and `listing` runs them on a read connection. The row readers address
 * columns by position, so a SELECT list and its reader have to change together.
 */
#include "core/store/moderation_listings.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// read_like relies on this column order, 0 to 7. The text ends inside the WHERE clause so that a
// caller can append a further condition, whose parameters start at ?2.
constexpr std::string_view kLikeColumns =
    "SELECT id, message_id, group_id, voter_peer_id, voter_score, timestamp, signature, member_proof FROM likes "
    "WHERE group_id = ?1";
// Here `reason` sits at 5, which puts the timestamp at 6 and the signature at 7, one later than
// the same columns of a like.
constexpr std::string_view kReportColumns =
    "SELECT id, message_id, group_id, reporter_peer_id, reporter_score, reason, timestamp, signature FROM reports "
    "WHERE group_id = ?1";

/// Reads the text columns into `fields` in order; the first that fails fails the row.
Result<void> read_texts(const Statement& row, std::initializer_list<std::pair<int, std::string*>> fields) {
  for (auto [column, field] : fields) {
    auto text = row.column_text(column);
    // Fields before the failing column are already filled by then, so callers drop the whole
    // record on an error.
    if (!text) return tl::unexpected(text.error());
    *field = std::move(*text);
  }
  return {};
}

Result<StoredLike> read_like(const Statement& row) {
  StoredLike like;
  if (auto texts = read_texts(row, {{0, &like.id}, {1, &like.message_id}, {2, &like.group_id}, {3, &like.voter}});
      !texts) {
    return tl::unexpected(texts.error());
  }
  auto score = row.column_double(4);
  auto timestamp = row.column_int(5);
  if (!score) return tl::unexpected(score.error());
  if (!timestamp) return tl::unexpected(timestamp.error());
  like.voter_score = *score;
  like.timestamp = *timestamp;
  // A blob that cannot be read becomes empty instead of failing the row, here and for
  // `member_proof` below. The result looks the same as a blob stored empty.
  like.signature = row.column_blob(6).value_or(Bytes{});
  like.member_proof = row.column_blob(7).value_or(Bytes{});
  return like;
}

Result<StoredReport> read_report(const Statement& row) {
  StoredReport report;
  // The list skips column 4, the score, which is read as a double below.
  if (auto texts = read_texts(row, {{0, &report.id}, {1, &report.message_id}, {2, &report.group_id},
                                    {3, &report.reporter}, {5, &report.reason}});
      !texts) {
    return tl::unexpected(texts.error());
  }
  auto score = row.column_double(4);
  auto timestamp = row.column_int(6);
  if (!score) return tl::unexpected(score.error());
  if (!timestamp) return tl::unexpected(timestamp.error());
  report.reporter_score = *score;
  report.timestamp = *timestamp;
  report.signature = row.column_blob(7).value_or(Bytes{});
  return report;
}

// `args` are bound in order from ?1. The connection is held until query_list has returned its
// result.
template <class Read, class... Args>
auto listing(SqliteStore& store, std::string_view sql, Read read, const Args&... args) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, sql, read, args...);
}

}  // namespace

Result<std::vector<MessageReport>> list_message_reports(SqliteStore& store, std::string_view group_id,
                                                        std::string_view message_id) {
  // This SELECT leaves out the group and message ids the caller already has, so its positions
  // differ from kReportColumns: score 2, reason 3, timestamp 4.
  return listing(
      store,
      "SELECT id, reporter_peer_id, reporter_score, reason, timestamp FROM reports WHERE group_id = ?1 AND "
      "message_id = ?2",
      [](const Statement& row) -> Result<MessageReport> {
        MessageReport report;
        if (auto texts = read_texts(row, {{0, &report.id}, {1, &report.reporter}, {3, &report.reason}}); !texts) {
          return tl::unexpected(texts.error());
        }
        auto score = row.column_double(2);
        auto timestamp = row.column_int(4);
        if (!score) return tl::unexpected(score.error());
        if (!timestamp) return tl::unexpected(timestamp.error());
        report.reporter_score = *score;
        report.timestamp = *timestamp;
        return report;
      },
      group_id, message_id);
}

Result<std::vector<StoredLike>> list_likes(SqliteStore& store, std::string_view group_id) {
  return listing(store, kLikeColumns, read_like, group_id);
}

Result<std::vector<StoredLike>> list_likes_since(SqliteStore& store, std::string_view group_id, std::int64_t since) {
  // The joined string is a temporary that lives until the full expression ends, so the string_view
  // passed to `listing` stays valid while the query runs.
  return listing(store, std::string(kLikeColumns) + " AND timestamp > ?2", read_like, group_id, since);
}

Result<std::vector<StoredReport>> list_reports(SqliteStore& store, std::string_view group_id) {
  return listing(store, kReportColumns, read_report, group_id);
}

Result<std::vector<StoredReport>> list_reports_since(SqliteStore& store, std::string_view group_id,
                                                     std::int64_t since) {
  // The bound is strict: with `since` 100, a report at 100 is left out and one at 101 is listed.
  return listing(store, std::string(kReportColumns) + " AND timestamp > ?2", read_report, group_id, since);
}

}  // namespace corvetail::core
