/*
 * Builds three independent maps keyed by group id, each from read connections alone. Previews and
 * unread counts run one query per group or per cursor, while sender counts come from a single
 * grouped statement. A failed list query fails its whole call. After that the two loops differ: a
 * failed preview lookup only leaves its group out, whereas a failed unread count ends the call
 * with the error.
 */
#include "core/store/groups_overview.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/display_order.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/settings.hpp"
#include "core/store/sqlite/key_range.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// A signed decimal 64-bit integer with an optional leading "+" or "-"; 0 when it does not parse.
std::int64_t parse_read_mark(std::string_view text) {
  // std::from_chars accepts a leading "-" but not a "+", so the plus is removed by hand. The
  // second check is needed because "+-5" would otherwise parse as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return 0;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing characters, so "12x" gives 0 and not 12. A number too large for
  // 64 bits sets `error` and gives 0 as well.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

Result<std::vector<std::pair<std::string, std::string>>> read_cursor_settings(Connection& reader) {
  // A key range, not LIKE: LIKE folds case and reads the "_" of the prefix as a wildcard.
  return query_list(
      reader, "SELECT key, value FROM config WHERE key >= ?1 AND key < ?2 ORDER BY key",
      [](const Statement& row) -> Result<std::pair<std::string, std::string>> {
        std::pair<std::string, std::string> entry;
        return RequiredColumns(row).text(0, entry.first).text(1, entry.second).finish(std::move(entry));
      },
      std::string(kReadCursorPrefix), *prefix_upper_bound(kReadCursorPrefix));
}

// The message the group's screen shows last.
const std::string kLatestShown =
    "SELECT sender_name, sender_peer_id, text, media_type, timestamp FROM messages WHERE group_id = ?1 ORDER BY " +
    std::string(kDisplayOrderDescending) + " LIMIT 1";

}  // namespace

Result<std::map<std::string, GroupPreview>> list_group_previews(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  // The ids are collected in full first, so the lookups below run on the same connection after
  // this query has ended.
  auto ids = query_list(*reader, "SELECT id FROM groups", [](const Statement& row) { return utf8_text(row, 0); });
  if (!ids) return tl::unexpected(ids.error());
  std::map<std::string, GroupPreview> previews;
  for (const auto& id : *ids) {
    auto latest = query_optional(
        *reader,
        kLatestShown,
        [](const Statement& row) {
          GroupPreview preview;
          return RequiredColumns(row)
              .text(0, preview.sender_name)
              .blob(1, preview.sender_peer_id)
              .text(2, preview.text)
              .text(3, preview.media_type)
              .integer(4, preview.timestamp)
              .finish(std::move(preview));
        },
        id);
    // Two layers are tested before `**latest`: the outer one is empty when the query failed, the
    // inner one when the group has no messages.
    if (latest && *latest) previews.emplace(id, std::move(**latest));
  }
  return previews;
}

Result<std::map<std::string, std::uint64_t>> count_group_senders(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  auto rows = query_list(*reader,
                         "SELECT group_id, COUNT(DISTINCT sender_peer_id) FROM messages "
                         "WHERE sender_peer_id IS NOT NULL AND LENGTH(sender_peer_id) > 0 GROUP BY group_id",
                         [](const Statement& row) -> Result<std::pair<std::string, std::uint64_t>> {
                           std::pair<std::string, std::uint64_t> entry;
                           return RequiredColumns(row)
                               .text(0, entry.first)
                               .integer(1, entry.second)
                               .finish(std::move(entry));
                         });
  if (!rows) return tl::unexpected(rows.error());
  // GROUP BY yields each group id once, so the map drops no pair as a duplicate key.
  return std::map<std::string, std::uint64_t>(rows->begin(), rows->end());
}

Result<std::map<std::string, std::uint64_t>> count_unread_since_read(SqliteStore& store, ByteView own_peer_id) {
  auto reader = store.acquire_read_connection();
  auto cursors = read_cursor_settings(*reader);
  if (!cursors) return tl::unexpected(cursors.error());
  std::map<std::string, std::uint64_t> unread;
  for (const auto& [key, value] : *cursors) {
    // The key range lets through only keys that start with the prefix, so the rest is the group
    // id: "read_ts:g1" gives "g1".
    std::string group_id = key.substr(kReadCursorPrefix.size());
    // The comparison is strict, so a message in the very second of the cursor counts as read: with
    // a mark of 100, messages of others at 100, 101 and 102 count as 2. A row whose sender is NULL
    // is not counted, as `!=` against NULL is not true in SQL.
    auto count = query_int(*reader,
                           "SELECT COUNT(*) FROM messages WHERE group_id = ?1 AND timestamp > ?2 "
                           "AND sender_peer_id != ?3",
                           group_id, parse_read_mark(value), own_peer_id);
    if (!count) return tl::unexpected(count.error());
    if (*count > 0) unread.emplace(std::move(group_id), static_cast<std::uint64_t>(*count));
  }
  return unread;
}

}  // namespace corvetail::core
