/*
 * Keeps the last confirmation time for each pair of peer and content id, and drops pairs by id, by
 * age or by a set of wanted ids. Age limits become a signed lower bound that the listing and the
 * expiry compare against in matching ways. Both prunes hold the writer lock across their read and
 * their deletes, so no other holder of that lock changes the table in between.
 */
#include "core/store/lethe_confirmations.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// Comparing first keeps the unsigned subtraction from wrapping: 1,000 and 300 give 700, while 100
// and 300 give 0.
std::int64_t floored_bound(std::uint64_t now, std::uint64_t span) {
  return now > span ? static_cast<std::int64_t>(now - span) : 0;
}

Result<std::string> cid_column(const Statement& row) {
  std::string cid;
  return RequiredColumns(row).text(0, cid).finish(cid);
}

}  // namespace

// The newest call wins, not the newest time: an earlier `at` also replaces the stored one.
Result<void> upsert_lethe_confirmation(SqliteStore& store, std::string_view peer_id, std::string_view cid,
                                       std::int64_t at) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer,
                          "INSERT INTO lethe_confirmations (peer_id, cid, last_confirmed) VALUES (?1, ?2, ?3) "
                          "ON CONFLICT(peer_id, cid) DO UPDATE SET last_confirmed = excluded.last_confirmed",
                          peer_id, cid, at);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<void> delete_lethe_confirmation_pair(SqliteStore& store, std::string_view peer_id, std::string_view cid) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM lethe_confirmations WHERE peer_id = ?1 AND cid = ?2", peer_id, cid);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<void> delete_lethe_confirmation(SqliteStore& store, std::string_view cid) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM lethe_confirmations WHERE cid = ?1", cid);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// Several peers may have confirmed the same id, hence DISTINCT. A row exactly at the bound is
// included, just as the expiry spares it.
Result<std::vector<std::string>> list_confirmed_cids_since(SqliteStore& store, std::uint64_t now,
                                                           std::uint64_t window) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT DISTINCT cid FROM lethe_confirmations WHERE last_confirmed >= ?1", cid_column,
                    floored_bound(now, window));
}

// The delete is not tied to the listing by a transaction, so expired rows stay deleted even when
// the listing fails.
Result<std::vector<LetheConfirmationPair>> prune_expired_confirmations(SqliteStore& store, std::uint64_t now,
                                                                       std::uint64_t ttl) {
  auto writer = store.lock_writer();
  auto deleted =
      execute_sql(*writer, "DELETE FROM lethe_confirmations WHERE last_confirmed < ?1", floored_bound(now, ttl));
  if (!deleted) return tl::unexpected(deleted.error());
  return query_list(*writer, "SELECT peer_id, cid FROM lethe_confirmations",
                    [](const Statement& row) -> Result<LetheConfirmationPair> {
                      LetheConfirmationPair pair;
                      return RequiredColumns(row).text(0, pair.first).text(1, pair.second).finish(pair);
                    });
}

// The comparison with `wanted` happens in memory, so a large set never has to be bound as SQL
// parameters.
Result<std::int64_t> prune_lethe_confirmations(SqliteStore& store, const std::set<std::string>& wanted) {
  auto writer = store.lock_writer();
  auto stored = query_list(*writer, "SELECT DISTINCT cid FROM lethe_confirmations", cid_column);
  if (!stored) return tl::unexpected(stored.error());
  std::vector<std::string> unwanted;
  for (auto& cid : *stored) {
    if (!wanted.contains(cid)) unwanted.push_back(std::move(cid));
  }
  // With nothing to remove, no transaction is opened.
  if (unwanted.empty()) return 0;
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::int64_t> {
    std::int64_t removed = 0;
    for (const auto& cid : unwanted) {
      auto done = execute_sql(connection, "DELETE FROM lethe_confirmations WHERE cid = ?1", cid);
      if (!done) return tl::unexpected(done.error());
      // This counts rows, not ids: two unwanted ids confirmed by three peers each give 6.
      removed += *done;
    }
    return removed;
  });
}

}  // namespace corvetail::core
