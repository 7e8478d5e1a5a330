/*
 * Groups the messages by sender so that each appears once, ordered by its earliest timestamp: A at
 * 5 and 9 and B at 7 come out as A, B.
 */
#include "core/store/media_senders.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::vector<Bytes>> list_media_senders(SqliteStore& store, std::string_view media_cid) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader,
      "SELECT sender_peer_id FROM messages WHERE media_cid = ?1 AND length(sender_peer_id) > 0 "
      "GROUP BY sender_peer_id ORDER BY MIN(timestamp), sender_peer_id",
      [](const Statement& row) { return row.column_blob(0); }, media_cid);
}

}  // namespace corvetail::core
