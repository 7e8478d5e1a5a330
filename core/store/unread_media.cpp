#include "core/store/unread_media.hpp"

#include "core/store/read_markers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::map<std::string, std::uint64_t>> count_unread_media_since_read(SqliteStore& store,
                                                                           ByteView own_peer_id) {
  auto markers = get_read_ts(store);
  if (!markers) return tl::unexpected(markers.error());
  auto reader = store.acquire_read_connection();
  std::map<std::string, std::uint64_t> unread;
  for (const auto& [group_id, marker] : *markers) {
    auto count = query_int(*reader,
                           "SELECT COUNT(*) FROM messages WHERE group_id = ?1 AND timestamp > ?2 "
                           "AND sender_peer_id != ?3 AND media_cid != ''",
                           group_id, marker, own_peer_id);
    if (!count) return tl::unexpected(count.error());
    if (*count > 0) unread.emplace(group_id, static_cast<std::uint64_t>(*count));
  }
  return unread;
}

}  // namespace corvetail::core
