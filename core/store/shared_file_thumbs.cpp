/*
 * Sets and looks up the thumbnail of rows in `shared_files`, where an empty `thumb_cid` stands for
 * no thumbnail. The setters only update existing rows, and their result tells whether one changed.
 */
#include "core/store/shared_file_thumbs.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<bool> set_shared_file_thumb_if_empty(SqliteStore& store, std::string_view cid, std::string_view thumb_cid) {
  // An empty thumbnail id is turned away here, so neither setter can clear a thumbnail already
  // stored.
  if (cid.empty() || thumb_cid.empty()) return false;
  auto writer = store.lock_writer();
  auto changed =
      execute_sql(*writer, "UPDATE shared_files SET thumb_cid = ?2 WHERE cid = ?1 AND thumb_cid = ''", cid, thumb_cid);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

Result<bool> set_shared_file_thumb(SqliteStore& store, std::string_view cid, std::string_view thumb_cid) {
  if (cid.empty() || thumb_cid.empty()) return false;
  auto writer = store.lock_writer();
  // Leaving out rows that already hold this id makes true mean a real change, not just a match.
  auto changed =
      execute_sql(*writer, "UPDATE shared_files SET thumb_cid = ?2 WHERE cid = ?1 AND thumb_cid != ?2", cid, thumb_cid);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

Result<std::optional<std::pair<std::string, std::string>>> get_shared_file_thumb(SqliteStore& store,
                                                                                 std::string_view cid) {
  auto reader = store.acquire_read_connection();
  // The LEFT JOIN keeps a thumbnail that has no row in `media_keys`; its key then comes back as
  // empty text.
  return query_optional(
      *reader,
      "SELECT s.thumb_cid, IFNULL(k.key_hex, '') FROM shared_files s LEFT JOIN media_keys k ON k.cid = s.thumb_cid "
      "WHERE s.cid = ?1 AND s.thumb_cid != ''",
      [](const Statement& row) -> Result<std::pair<std::string, std::string>> {
        std::pair<std::string, std::string> thumb;
        return RequiredColumns(row).text(0, thumb.first).text(1, thumb.second).finish(thumb);
      },
      cid);
}

}  // namespace corvetail::core
