/*
 * Keeps one row per pair of content id and author in `lethe_retractions` and answers whether a
 * verified one exists. The rule that a verified row outlasts an unverified one lives in the SQL of
 * the upsert, so a caller need not look up the pair before writing. Writing takes the store's
 * writer; the lookup and the listing each take a read connection.
 */
#include "core/store/lethe_retractions.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {

Result<void> upsert_lethe_retraction(SqliteStore& store, std::string_view cid, ByteView by_peer,
                                     std::string_view message_id, std::string_view group_id, ByteView signal,
                                     bool verified) {
  auto writer = store.lock_writer();
  // The conflict clause needs a unique constraint on exactly (cid, by_peer). Its WHERE decides
  // between old and new: stored 1 and incoming 0 fails both halves, so the row keeps its signal
  // and time, and SQLite counts the skipped update as success. Stored 0 and incoming 0 passes the
  // second half, so the later signal wins.
  auto done = execute_sql(
      *writer,
      "INSERT INTO lethe_retractions (cid, by_peer, message_id, group_id, signal, verified, retracted_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(cid, by_peer) DO UPDATE SET "
      "message_id = excluded.message_id, group_id = excluded.group_id, signal = excluded.signal, "
      "verified = excluded.verified, retracted_at = excluded.retracted_at "
      "WHERE excluded.verified = 1 OR lethe_retractions.verified = 0",
      cid, by_peer, message_id, group_id, signal, static_cast<std::int64_t>(verified ? 1 : 0), store_now_seconds());
  if (!done) return tl::unexpected(done.error());
  return {};
}

bool is_retraction_verified(SqliteStore& store, std::string_view cid, ByteView by_peer) {
  auto reader = store.acquire_read_connection();
  auto found = query_optional(
      *reader, "SELECT 1 FROM lethe_retractions WHERE cid = ?1 AND by_peer = ?2 AND verified = 1",
      [](const Statement& row) { return row.column_int(0); }, cid, by_peer);
  // Two layers are tested: `found` is false on a database error, and the optional inside is empty
  // when no row matched.
  return found && found->has_value();
}

Result<std::vector<LetheRetraction>> list_lethe_retractions(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader,
                    "SELECT cid, by_peer, message_id, group_id, signal, verified, retracted_at FROM lethe_retractions",
                    [](const Statement& row) -> Result<LetheRetraction> {
                      LetheRetraction retraction;
                      return RequiredColumns(row)
                          .text(0, retraction.cid)
                          .blob(1, retraction.by_peer)
                          .text(2, retraction.message_id)
                          .text(3, retraction.group_id)
                          .blob(4, retraction.signal)
                          .flag(5, retraction.verified)
                          .integer(6, retraction.retracted_at)
                          .finish(retraction);
                    });
}

}  // namespace corvetail::core
