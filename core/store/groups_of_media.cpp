/*
 * Runs one grouped query on a read connection: the rows for the content id collapse to one per
 * group, and MIN(timestamp) orders the groups before the limit cuts.
 */
#include "core/store/groups_of_media.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::vector<std::string>> groups_of_media(SqliteStore& store, std::string_view cid, std::int64_t limit) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader,
      "SELECT group_id FROM messages WHERE media_cid = ?1 AND media_cid != '' AND group_id != '' "
      "GROUP BY group_id ORDER BY MIN(timestamp), group_id LIMIT ?2",
      [](const Statement& row) { return row.column_text(0); }, cid, limit);
}

}  // namespace corvetail::core
