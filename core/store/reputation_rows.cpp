/*
 * Keeps the reputation row of a person in a group and derives a score from it together with the
 * likes and reports joined to that person's messages. compute_reputation_score gathers these
 * inputs through the other reads, hands them to the pure formula and then adds any recovery earned
 * since the last report. Each read takes its own connection, so the inputs are not one snapshot
 * and a write in between can show in one and not in another. The reputation and likes tables name
 * people by peer id text, while messages hold the id's bytes, which is why several functions take
 * a hex form.
 */
#include "core/store/reputation_rows.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "core/store/reputation.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

constexpr double kSecondsPerDay = 86'400.0;
// Seven days in seconds, the same unit as the stored timestamps it is compared with.
constexpr std::int64_t kRecoveryGrace = 604'800;
constexpr double kRecoveryPerDay = 0.01;
// Bounds the recovery, not the score: a score that already reaches this value is returned
// untouched.
constexpr double kRecoveryCeiling = 0.5;

// The caller appends its own condition on ?2, which is the sender's hex in one query and the
// voter's id text in the other. The inner join drops likes whose message is not stored.
constexpr std::string_view kLikesOnSender =
    " FROM likes l INNER JOIN messages m ON l.group_id = m.group_id AND l.message_id = m.id WHERE l.group_id = ?1";
// SQLite's hex() gives upper-case digits, so the parameter is raised to upper case and callers may
// pass either case.
constexpr std::string_view kReportsOnSender =
    " FROM reports r INNER JOIN messages m ON r.group_id = m.group_id AND r.message_id = m.id "
    "WHERE r.group_id = ?1 AND hex(m.sender_peer_id) = upper(?2)";

/// Reads the integer columns into `fields` in order; the first that fails fails the row.
Result<void> read_ints(const Statement& row, std::initializer_list<std::pair<int, std::int64_t*>> fields) {
  // Fields read before a failing column keep their new values, so the caller has to drop the whole
  // struct on error.
  for (auto [column, field] : fields) {
    auto value = row.column_int(column);
    if (!value) return tl::unexpected(value.error());
    *field = *value;
  }
  return {};
}

}  // namespace

Result<void> ensure_reputation_row(SqliteStore& store, std::string_view group_id, std::string_view peer) {
  const std::int64_t now = store_now_seconds();
  auto writer = store.lock_writer();
  // ?3 is bound once and fills both times, so a new row starts with first_seen equal to
  // last_active.
  auto done = execute_sql(*writer,
                          "INSERT OR IGNORE INTO reputation (group_id, peer_id, score, first_seen, last_active) "
                          "VALUES (?1, ?2, 0.5, ?3, ?3)",
                          group_id, peer, now);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// An UPDATE that matches no row still succeeds, so ensure_reputation_row has to run earlier for
// the report to be counted.
Result<void> count_report_made(SqliteStore& store, std::string_view group_id, std::string_view peer) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer,
                          "UPDATE reputation SET reports_made = reports_made + 1 WHERE group_id = ?1 AND peer_id = ?2",
                          group_id, peer);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::optional<ReputationCounters>> get_reputation(SqliteStore& store, std::string_view group_id,
                                                         std::string_view peer) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader,
      "SELECT media_sent, media_reported, reports_validated, reports_unfounded, first_seen, last_active "
      "FROM reputation WHERE group_id = ?1 AND peer_id = ?2",
      [](const Statement& row) -> Result<ReputationCounters> {
        ReputationCounters k;
        // The column numbers follow the order of the SELECT list above; a change to one needs the
        // same change in the other.
        auto read = read_ints(row, {{0, &k.media_sent}, {1, &k.media_reported}, {2, &k.reports_validated},
                                    {3, &k.reports_unfounded}, {4, &k.first_seen}, {5, &k.last_active}});
        if (!read) return tl::unexpected(read.error());
        return k;
      },
      group_id, peer);
}

Result<std::optional<GlobalReputation>> get_global_reputation(SqliteStore& store, std::string_view peer) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader, "SELECT global_score, groups_active FROM global_reputation WHERE peer_id = ?1",
      [](const Statement& row) -> Result<GlobalReputation> {
        auto score = row.column_double(0);
        auto groups = row.column_int(1);
        if (!score) return tl::unexpected(score.error());
        if (!groups) return tl::unexpected(groups.error());
        return GlobalReputation{*score, *groups};
      },
      peer);
}

// Likes on the person's messages, less those exchanged with people the person likes back.
Result<double> get_like_score_for_sender(SqliteStore& store, std::string_view group_id, std::string_view sender_hex,
                                         std::string_view sender) {
  auto reader = store.acquire_read_connection();
  auto likes = query_list(
      *reader, std::string("SELECT l.voter_peer_id, l.voter_score") + std::string(kLikesOnSender) +
                   " AND hex(m.sender_peer_id) = upper(?2)",
      [](const Statement& r) -> Result<std::pair<std::string, double>> {
        auto voter = r.column_text(0);
        auto score = r.column_double(1);
        // One unreadable like fails the whole score rather than being left out of the sum.
        if (!voter || !score) return fail("unreadable like");
        return std::pair{*voter, *score};
      },
      group_id, sender_hex);
  if (!likes) return tl::unexpected(likes.error());
  if (likes->empty()) return 0.0;
  // Collects the authors of the messages this person liked. Here ?2 is the id text, because likes
  // store the voter as text, and the result is upper-case hex to match the form built for each
  // voter below.
  auto liked_back = query_list(
      *reader, std::string("SELECT DISTINCT upper(hex(m.sender_peer_id))") + std::string(kLikesOnSender) +
                   " AND l.voter_peer_id = ?2",
      [](const Statement& r) { return r.column_text(0); }, group_id, sender);
  if (!liked_back) return tl::unexpected(liked_back.error());
  const std::set<std::string> mutual(liked_back->begin(), liked_back->end());
  double sum = 0.0;
  for (const auto& [voter, score] : *likes) {
    // The voter's text is turned into bytes and then hex, since the set holds hex. A voter whose
    // text does not parse cannot be matched, so that like still counts. With likes of 1.0 and 0.5
    // from a mutual voter and 2.0 from another, the sum is 2.0.
    auto voter_peer = p2p::PeerId::from_str(voter);
    if (voter_peer && mutual.contains(hex_encode_upper(voter_peer->to_bytes()))) continue;
    sum += score;
  }
  return sum;
}

Result<double> get_report_score_against_sender(SqliteStore& store, std::string_view group_id,
                                               std::string_view sender_hex) {
  auto reader = store.acquire_read_connection();
  // SUM over no rows is NULL, which COALESCE turns into 0.0 so that the column reads as a number.
  auto sum = query_optional(
      *reader, std::string("SELECT COALESCE(SUM(r.reporter_score), 0.0)") + std::string(kReportsOnSender),
      [](const Statement& r) { return r.column_double(0); }, group_id, sender_hex);
  if (!sum) return tl::unexpected(sum.error());
  return sum->value_or(0.0);
}

Result<std::optional<std::int64_t>> get_last_report_time_against_sender(SqliteStore& store, std::string_view group_id,
                                                                       std::string_view sender_hex) {
  auto reader = store.acquire_read_connection();
  // MAX over no rows still gives one row, holding NULL. The column is therefore read as optional,
  // and the return below folds "no row" and "NULL" into one absent value.
  auto last = query_optional(
      *reader, std::string("SELECT MAX(r.timestamp)") + std::string(kReportsOnSender),
      [](const Statement& r) { return r.column_opt_int(0); }, group_id, sender_hex);
  if (!last) return tl::unexpected(last.error());
  return last->value_or(std::nullopt);
}

double compute_reputation_score(SqliteStore& store, std::string_view group_id, std::string_view peer,
                                std::string_view peer_hex) {
  const std::int64_t now = store_now_seconds();
  // Every input read on its own; one that cannot be read counts as missing.
  const auto counters = get_reputation(store, group_id, peer);
  // A missing or unreadable row is replaced by zero counters first seen now, which gives an age of
  // zero days.
  const ReputationCounters k = counters && *counters ? **counters : ReputationCounters{0, 0, 0, 0, now, now};
  ReputationCounts counts;
  // A first_seen of zero or less is taken as unset; without this test it would count as an age of
  // decades.
  counts.days = k.first_seen > 0 ? static_cast<double>(now - k.first_seen) / kSecondsPerDay : 0.0;
  counts.media_sent = k.media_sent;
  counts.media_reported = k.media_reported;
  counts.reports_validated = k.reports_validated;
  counts.reports_unfounded = k.reports_unfounded;
  counts.like_score = get_like_score_for_sender(store, group_id, peer_hex, peer).value_or(0.0);
  counts.report_score = get_report_score_against_sender(store, group_id, peer_hex).value_or(0.0);
  double score = reputation_score_from_counts(counts);
  if (score >= kRecoveryCeiling) return score;
  const auto last = get_last_report_time_against_sender(store, group_id, peer_hex);
  // Recovery is timed from the last report, so with no report, or an unreadable time, the plain
  // score stands.
  if (!last || !*last) return score;
  const std::int64_t elapsed = now - **last;
  if (elapsed <= kRecoveryGrace) return score;
  // Time within the grace earns nothing. A last report 17 days old leaves 10 days, worth 0.10, so
  // 0.2 becomes 0.3 and 0.45 stops at the ceiling of 0.5.
  const double recovered = static_cast<double>(elapsed - kRecoveryGrace) / kSecondsPerDay * kRecoveryPerDay;
  return std::min(score + recovered, kRecoveryCeiling);
}

}  // namespace corvetail::core
