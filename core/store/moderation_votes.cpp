/*
 * Stores likes and reports so that a person's second judgment of the same message is refused,
 * trims a group's votes to a fixed number, sums scores and gathers the marks shown for a set of
 * messages. Writes hold the writer lock across their check and their change, while pure reads use
 * a read connection. Adding a vote does not trim: the bound_group functions are separate calls.
 * Once a vote is trimmed it no longer counts in the sums, and the duplicate check no longer finds
 * it.
 */
#include "core/store/moderation_votes.hpp"

#include <functional>
#include <optional>
#include <vector>

#include "core/store/id_list_statements.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// Takes the connection from its caller, so the same check serves the plain reads and insert_once,
// which must run it on the writer it has locked.
Result<bool> probe(Connection& connection, std::string_view sql, std::string_view group_id,
                   std::string_view message_id, std::string_view person) {
  auto found = query_int(connection, sql, group_id, message_id, person);
  if (!found) return tl::unexpected(found.error());
  return *found != 0;
}

// Shared by has_liked and add_like, so both agree on what a duplicate is. The like's own id plays
// no part: a second like under a new id is still refused.
constexpr std::string_view kHasLikedSql =
    "SELECT COUNT(*) > 0 FROM likes WHERE group_id = ?1 AND message_id = ?2 AND voter_peer_id = ?3";
constexpr std::string_view kHasReportedSql =
    "SELECT COUNT(*) > 0 FROM reports WHERE group_id = ?1 AND message_id = ?2 AND reporter_peer_id = ?3";

// The probe and the insert under one holding of the writer lock: false when the person's
// judgment of the message is already stored.
template <class... Args>
Result<bool> insert_once(SqliteStore& store, std::string_view probe_sql, std::string_view group_id,
                         std::string_view message_id, std::string_view person, std::string_view insert_sql,
                         const Args&... args) {
  // Held until the function returns. If it were released after the probe, two threads could both
  // find nothing and both insert.
  auto writer = store.lock_writer();
  auto found = probe(*writer, probe_sql, group_id, message_id, person);
  if (!found) return tl::unexpected(found.error());
  if (*found) return false;
  // A failing insert comes back as an error, so false means only that the judgment was already
  // there.
  auto inserted = execute_sql(*writer, insert_sql, args...);
  if (!inserted) return tl::unexpected(inserted.error());
  return true;
}

// `table` is one of the two vote tables, a constant of this file, never input.
Result<std::int64_t> bound_group_votes(SqliteStore& store, std::string_view table, std::string_view group_id,
                                       std::int64_t kept) {
  // Counting and deleting under one lock keeps the computed excess right at the moment of the
  // delete.
  auto writer = store.lock_writer();
  // SQL parameters cannot stand for table names, so the name is joined into the text.
  const std::string name(table);
  auto held = query_int(*writer, "SELECT COUNT(*) FROM " + name + " WHERE group_id = ?1", group_id);
  if (!held) return tl::unexpected(held.error());
  // This return also guards the LIMIT below: SQLite reads a negative LIMIT as no limit, so a group
  // holding fewer than `kept` would lose all its votes.
  if (*held <= kept) return std::int64_t{0};
  // Deletes the oldest votes first, ties by smaller id. With 12 held and 10 kept, LIMIT is 2 and
  // the two oldest go. The result is the number of rows deleted.
  return execute_sql(*writer,
                     "DELETE FROM " + name + " WHERE id IN (SELECT id FROM " + name +
                         " WHERE group_id = ?1 ORDER BY timestamp, id LIMIT ?2)",
                     group_id, *held - kept);
}

Result<double> score_sum(SqliteStore& store, std::string_view sql, std::string_view group_id,
                         std::string_view message_id) {
  auto reader = store.acquire_read_connection();
  auto sum = query_optional(*reader, sql, [](const Statement& row) { return row.column_double(0); }, group_id,
                            message_id);
  if (!sum) return tl::unexpected(sum.error());
  // The queries passed in already turn the NULL sum of no rows into 0.0; the fallback covers a
  // query that yields no row.
  return sum->value_or(0.0);
}

// Runs `sql` with the group, then `extra` when given, then the ids; `read` gets each row.
template <class Read>
Result<void> for_each_vote_row(Connection& connection, const std::string& sql, std::string_view group_id,
                          std::optional<std::string_view> extra, std::span<const std::string> ids, Read read) {
  auto statement = connection.prepare(sql);
  if (!statement) return tl::unexpected(statement.error());
  // SQLite numbers parameters from 1. The group takes ?1, so three ids land on ?2 to ?4, or on ?3
  // to ?5 when `extra` takes ?2. The SQL has to be numbered the same way.
  int index = 1;
  if (auto bound = statement->bind(index++, group_id); !bound) return bound;
  if (extra) {
    if (auto bound = statement->bind(index++, *extra); !bound) return bound;
  }
  for (const auto& id : ids) {
    if (auto bound = statement->bind(index++, id); !bound) return bound;
  }
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return tl::unexpected(has_row.error());
    if (!*has_row) return {};
    // An error from `read` ends the loop at once; what it did for earlier rows stays done.
    if (auto done = read(*statement); !done) return done;
  }
}

using ApplyRow = std::function<Result<void>(const Statement&, ModerationMarks&)>;

// One of the five reads of the marks: the group is ?1, the user ?2 when bound, then the ids.
struct MarksRead {
  std::string sql;
  // Must agree with `sql`: true only if ?2 is the user and the ids start at ?3. A mismatch would
  // shift each id to the wrong parameter.
  bool binds_user = false;
  // Gets a row of this read together with the marks of the message named in its column 0.
  ApplyRow apply;
};

// The member pointers let one function fill either the like or the report totals. Column 1 is the
// count and column 2 the sum, and both are read before either is stored, so a failing row leaves
// the marks untouched.
ApplyRow set_count_and_sum(std::int64_t ModerationMarks::*count, double ModerationMarks::*sum) {
  return [count, sum](const Statement& row, ModerationMarks& marks) -> Result<void> {
    auto n = row.column_int(1);
    if (!n) return tl::unexpected(n.error());
    auto total = row.column_double(2);
    if (!total) return tl::unexpected(total.error());
    marks.*count = *n;
    marks.*sum = *total;
    return {};
  };
}

// The row's existence is the whole answer, so no column is read here. Messages without a row keep
// the flag's default.
ApplyRow set_flag(bool ModerationMarks::*flag) {
  return [flag](const Statement&, ModerationMarks& marks) -> Result<void> {
    marks.*flag = true;
    return {};
  };
}

// The placeholder lists differ only in their first number, 2 or 3, depending on whether the user
// is bound. A read binds up to `id_count` + 2 parameters, which has to stay within SQLite's limit
// for one statement. GROUP BY gives no row for a message without votes, so its totals stay at
// their defaults.
std::vector<MarksRead> marks_reads(std::size_t id_count) {
  const std::string ids_after_group = "IN (" + numbered_placeholders(2, id_count) + ")";
  const std::string ids_after_user = "IN (" + numbered_placeholders(3, id_count) + ")";
  return {
      {"SELECT message_id, COUNT(*), COALESCE(SUM(voter_score), 0.0) FROM likes WHERE group_id = ?1 AND message_id " +
           ids_after_group + " GROUP BY message_id",
       false, set_count_and_sum(&ModerationMarks::like_count, &ModerationMarks::weighted_like_sum)},
      {"SELECT message_id, COUNT(*), COALESCE(SUM(reporter_score), 0.0) FROM reports WHERE group_id = ?1 AND "
       "message_id " + ids_after_group + " GROUP BY message_id",
       false, set_count_and_sum(&ModerationMarks::report_count, &ModerationMarks::weighted_sum)},
      {"SELECT message_id FROM tombstones WHERE group_id = ?1 AND message_id " + ids_after_group, false,
       set_flag(&ModerationMarks::is_tombstoned)},
      {"SELECT message_id FROM likes WHERE group_id = ?1 AND voter_peer_id = ?2 AND message_id " + ids_after_user,
       true, set_flag(&ModerationMarks::user_liked)},
      {"SELECT message_id FROM reports WHERE group_id = ?1 AND reporter_peer_id = ?2 AND message_id " + ids_after_user,
       true, set_flag(&ModerationMarks::user_reported)},
  };
}

}  // namespace

Result<bool> has_liked(SqliteStore& store, std::string_view group_id, std::string_view message_id,
                       std::string_view voter) {
  // The answer can be outdated by the time a caller acts on it, which is why add_like probes again
  // under the writer lock.
  auto reader = store.acquire_read_connection();
  return probe(*reader, kHasLikedSql, group_id, message_id, voter);
}

Result<bool> has_reported(SqliteStore& store, std::string_view group_id, std::string_view message_id,
                          std::string_view reporter) {
  auto reader = store.acquire_read_connection();
  return probe(*reader, kHasReportedSql, group_id, message_id, reporter);
}

Result<bool> add_like(SqliteStore& store, const StoredLike& like) {
  // When the voter already has a like on the message, the stored one keeps its score, timestamp
  // and signature, and the new values are dropped.
  return insert_once(store, kHasLikedSql, like.group_id, like.message_id, like.voter,
                     "INSERT INTO likes (id, message_id, group_id, voter_peer_id, voter_score, timestamp, signature, "
                     "member_proof) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     like.id, like.message_id, like.group_id, like.voter, like.voter_score, like.timestamp,
                     like.signature, like.member_proof);
}

Result<bool> add_report(SqliteStore& store, const StoredReport& report) {
  // The reason is not part of the duplicate check: a second report by the same person with another
  // reason is refused too.
  return insert_once(store, kHasReportedSql, report.group_id, report.message_id, report.reporter,
                     "INSERT INTO reports (id, message_id, group_id, reporter_peer_id, reporter_score, reason, "
                     "timestamp, signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     report.id, report.message_id, report.group_id, report.reporter, report.reporter_score,
                     report.reason, report.timestamp, report.signature);
}

Result<std::int64_t> bound_group_likes(SqliteStore& store, std::string_view group_id) {
  return bound_group_votes(store, "likes", group_id, kGroupLikesKept);
}

Result<std::int64_t> bound_group_reports(SqliteStore& store, std::string_view group_id) {
  return bound_group_votes(store, "reports", group_id, kGroupReportsKept);
}

Result<double> get_like_score_sum(SqliteStore& store, std::string_view group_id, std::string_view message_id) {
  // SUM over no rows is NULL, so COALESCE makes a message without likes read as 0.0.
  return score_sum(store, "SELECT COALESCE(SUM(voter_score), 0.0) FROM likes WHERE group_id = ?1 AND message_id = ?2",
                   group_id, message_id);
}

Result<double> get_report_score_sum(SqliteStore& store, std::string_view group_id, std::string_view message_id) {
  return score_sum(store,
                   "SELECT COALESCE(SUM(reporter_score), 0.0) FROM reports WHERE group_id = ?1 AND message_id = ?2",
                   group_id, message_id);
}

Result<void> upsert_tombstone(SqliteStore& store, std::string_view message_id, std::string_view group_id,
                              double weighted_report_sum, std::int64_t hidden_at) {
  auto writer = store.lock_writer();
  // On a uniqueness conflict SQLite deletes the old row and inserts this one, so the latest sum
  // and time win, and a column not named here would fall back to its default.
  auto written = execute_sql(*writer,
                             "INSERT OR REPLACE INTO tombstones (message_id, group_id, weighted_report_sum, hidden_at) "
                             "VALUES (?1, ?2, ?3, ?4)",
                             message_id, group_id, weighted_report_sum, hidden_at);
  if (!written) return tl::unexpected(written.error());
  return {};
}

Result<std::map<std::string, ModerationMarks>> get_moderation_marks(SqliteStore& store, std::string_view group_id,
                                                                    std::span<const std::string> message_ids,
                                                                    std::string_view user) {
  std::map<std::string, ModerationMarks> marks;
  // With no ids there is nothing to ask, so no connection is taken.
  if (message_ids.empty()) return marks;
  // Gives each requested id an entry up front, so a message without votes or tombstone still
  // appears with default marks. An id passed twice gets one entry.
  for (const auto& id : message_ids) marks.try_emplace(id);
  auto reader = store.acquire_read_connection();
  for (const auto& read : marks_reads(message_ids.size())) {
    // The user is bound only for the reads whose SQL has a place for it; for the others the ids
    // follow the group directly.
    auto applied = for_each_vote_row(*reader, read.sql, group_id, read.binds_user ? std::optional(user) : std::nullopt,
                                message_ids, [&](const Statement& row) -> Result<void> {
                                  auto id = row.column_text(0);
                                  if (!id) return tl::unexpected(id.error());
                                  auto found = marks.find(*id);
                                  // The rows only fill entries made above; a row with an id
                                  // outside the map is skipped.
                                  return found == marks.end() ? Result<void>() : read.apply(row, found->second);
                                });
    // One failed read discards the marks gathered so far, so a caller does not take a half-filled
    // result for a complete one.
    if (!applied) return tl::unexpected(applied.error());
  }
  return marks;
}

}  // namespace corvetail::core
