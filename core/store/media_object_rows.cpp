/*
 * Removes one content id from five tables in a single immediate transaction, so the rows disappear
 * together. Each statement takes the id as its only parameter, which lets one loop run them all.
 */
#include "core/store/media_object_rows.hpp"

#include <array>

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<void> delete_media_object_rows(SqliteStore& store, std::string_view cid) {
  static constexpr std::array<std::string_view, 5> kDeletes = {
      "DELETE FROM media_index WHERE cid = ?1",
      "DELETE FROM media_keys WHERE cid = ?1",
      "DELETE FROM media_hls WHERE media_cid = ?1",
      "DELETE FROM lethe_confirmations WHERE cid = ?1",
      "DELETE FROM thumb_misses WHERE cid = ?1",
  };
  auto writer = store.lock_writer();
  auto done = in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<bool> {
    for (const auto sql : kDeletes) {
      if (auto deleted = execute_sql(connection, sql, cid); !deleted) return tl::unexpected(deleted.error());
    }
    // The callback has to return some value on success; the caller looks only at whether there was
    // an error.
    return true;
  });
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace corvetail::core
