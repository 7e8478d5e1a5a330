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
constexpr std::int64_t kRecoveryGrace = 604'800;
constexpr double kRecoveryPerDay = 0.01;
constexpr double kRecoveryCeiling = 0.5;

struct Counters {
  std::int64_t media_sent = 0;
  std::int64_t media_reported = 0;
  std::int64_t reports_validated = 0;
  std::int64_t reports_unfounded = 0;
  std::int64_t first_seen = 0;
};

std::optional<Counters> read_counters(Connection& c, std::string_view group_id, std::string_view peer) {
  auto row = query_optional(
      c,
      "SELECT media_sent, media_reported, reports_validated, reports_unfounded, first_seen FROM reputation "
      "WHERE group_id = ?1 AND peer_id = ?2",
      [](const Statement& r) -> Result<Counters> {
        Counters k;
        for (auto [column, field] : {std::pair{0, &k.media_sent}, {1, &k.media_reported}, {2, &k.reports_validated},
                                     {3, &k.reports_unfounded}, {4, &k.first_seen}}) {
          auto value = r.column_int(column);
          if (!value) return tl::unexpected(value.error());
          *field = *value;
        }
        return k;
      },
      group_id, peer);
  if (!row || !*row) return std::nullopt;
  return **row;
}

// Likes on the person's messages, less those exchanged with people the person likes back.
double like_score_received(Connection& c, std::string_view group_id, std::string_view peer,
                           std::string_view peer_hex) {
  constexpr std::string_view kJoin =
      " FROM likes l INNER JOIN messages m ON l.group_id = m.group_id AND l.message_id = m.id WHERE l.group_id = ?1";
  auto likes = query_list(
      c, std::string("SELECT l.voter_peer_id, l.voter_score") + std::string(kJoin) +
             " AND hex(m.sender_peer_id) = upper(?2)",
      [](const Statement& r) -> Result<std::pair<std::string, double>> {
        auto voter = r.column_text(0);
        auto score = r.column_double(1);
        if (!voter || !score) return fail("unreadable like");
        return std::pair{*voter, *score};
      },
      group_id, peer_hex);
  if (!likes || likes->empty()) return 0.0;
  auto liked_back = query_list(
      c, std::string("SELECT DISTINCT upper(hex(m.sender_peer_id))") + std::string(kJoin) + " AND l.voter_peer_id = ?2",
      [](const Statement& r) { return r.column_text(0); }, group_id, peer);
  const std::set<std::string> mutual = liked_back ? std::set<std::string>(liked_back->begin(), liked_back->end())
                                                  : std::set<std::string>{};
  double sum = 0.0;
  for (const auto& [voter, score] : *likes) {
    auto voter_peer = p2p::PeerId::from_str(voter);
    if (voter_peer && mutual.contains(hex_encode_upper(voter_peer->to_bytes()))) continue;
    sum += score;
  }
  return sum;
}

constexpr std::string_view kReportsOnSender =
    " FROM reports r INNER JOIN messages m ON r.group_id = m.group_id AND r.message_id = m.id "
    "WHERE r.group_id = ?1 AND hex(m.sender_peer_id) = upper(?2)";

}  // namespace

Result<void> ensure_reputation_row(SqliteStore& store, std::string_view group_id, std::string_view peer) {
  const std::int64_t now = store_now_seconds();
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer,
                          "INSERT OR IGNORE INTO reputation (group_id, peer_id, score, first_seen, last_active) "
                          "VALUES (?1, ?2, 0.5, ?3, ?3)",
                          group_id, peer, now);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<void> count_report_made(SqliteStore& store, std::string_view group_id, std::string_view peer) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer,
                          "UPDATE reputation SET reports_made = reports_made + 1 WHERE group_id = ?1 AND peer_id = ?2",
                          group_id, peer);
  if (!done) return tl::unexpected(done.error());
  return {};
}

double compute_reputation_score(SqliteStore& store, std::string_view group_id, std::string_view peer,
                                std::string_view peer_hex) {
  const std::int64_t now = store_now_seconds();
  auto reader = store.acquire_read_connection();
  const Counters counters = read_counters(*reader, group_id, peer).value_or(Counters{0, 0, 0, 0, now});
  ReputationCounts counts;
  counts.days = counters.first_seen > 0 ? static_cast<double>(now - counters.first_seen) / kSecondsPerDay : 0.0;
  counts.media_sent = counters.media_sent;
  counts.media_reported = counters.media_reported;
  counts.reports_validated = counters.reports_validated;
  counts.reports_unfounded = counters.reports_unfounded;
  counts.like_score = like_score_received(*reader, group_id, peer, peer_hex);
  auto reports = query_optional(
      *reader, std::string("SELECT COALESCE(SUM(r.reporter_score), 0.0)") + std::string(kReportsOnSender),
      [](const Statement& r) { return r.column_double(0); }, group_id, peer_hex);
  // A failed read of the reports counts as none against the person.
  counts.report_score = reports && *reports ? **reports : 0.0;
  double score = reputation_score_from_counts(counts);
  if (score >= kRecoveryCeiling) return score;
  auto last = query_optional(
      *reader, std::string("SELECT MAX(r.timestamp)") + std::string(kReportsOnSender),
      [](const Statement& r) { return r.column_opt_int(0); }, group_id, peer_hex);
  if (!last || !*last || !**last) return score;
  const std::int64_t elapsed = now - ***last;
  if (elapsed <= kRecoveryGrace) return score;
  const double recovered = static_cast<double>(elapsed - kRecoveryGrace) / kSecondsPerDay * kRecoveryPerDay;
  return std::min(score + recovered, kRecoveryCeiling);
}

}  // namespace corvetail::core
