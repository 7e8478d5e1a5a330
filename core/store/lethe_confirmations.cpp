#include "core/store/lethe_confirmations.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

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

Result<void> delete_lethe_confirmation(SqliteStore& store, std::string_view cid) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM lethe_confirmations WHERE cid = ?1", cid);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace corvetail::core
