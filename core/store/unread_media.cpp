/*
 * Counts unread media with one shared query, either for a single group from a time the caller
 * gives or for each group that has a read marker. Sharing the query keeps both counts on the same
 * rule.
 */
#include "core/store/unread_media.hpp"

#include "core/store/read_markers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// The time test is strict: with a marker of 50, a message at 50 counts as read. A NULL media_cid
// fails its comparison and is not counted.
constexpr std::string_view kUnreadCount =
    "SELECT COUNT(*) FROM messages WHERE group_id = ?1 AND timestamp > ?2 AND media_cid != '' "
    "AND sender_peer_id != ?3";

}  // namespace

Result<std::uint64_t> count_unread_media(SqliteStore& store, std::string_view group_id, std::int64_t since,
                                         ByteView own_peer_id) {
  auto reader = store.acquire_read_connection();
  auto count = query_int(*reader, kUnreadCount, group_id, since, own_peer_id);
  if (!count) return tl::unexpected(count.error());
  return static_cast<std::uint64_t>(*count);
}

Result<std::map<std::string, std::uint64_t>> count_unread_media_since_read(SqliteStore& store,
                                                                           ByteView own_peer_id) {
  auto markers = get_read_ts(store);
  if (!markers) return tl::unexpected(markers.error());
  auto reader = store.acquire_read_connection();
  std::map<std::string, std::uint64_t> unread;
  // One query runs per marker, and the first failure discards the counts gathered so far.
  for (const auto& [group_id, marker] : *markers) {
    auto count = query_int(*reader, kUnreadCount, group_id, marker, own_peer_id);
    if (!count) return tl::unexpected(count.error());
    if (*count > 0) unread.emplace(group_id, static_cast<std::uint64_t>(*count));
  }
  return unread;
}

}  // namespace corvetail::core
