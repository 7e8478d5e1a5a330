/*
 * Keeps each group's read marker and its provisional mark as text rows in config.
 * ensure_read_cursors creates both for groups that have no marker, advance_read_markers moves
 * markers past the user's own messages, and merge_read_cursor applies a time from elsewhere. The
 * first two look through a read connection and take the writer only when there is work, so their
 * writes check the stored state again. Values are text, so SQL casts them to integers before
 * comparing times.
 */
#include "core/store/read_markers.hpp"

#include <tuple>

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

namespace {

// Shared by the count and the select in ensure_read_cursors, so both mean the same groups.
constexpr std::string_view kMissingMarkers =
    "FROM groups g WHERE NOT EXISTS (SELECT 1 FROM config c WHERE c.key = 'read_ts:' || g.id)";

// A planned move: marker is the value that was read and must still be stored when the update runs,
// newest is the value to write.
struct Advance {
  std::string group_id;
  std::int64_t marker;
  std::int64_t newest;
};

Result<std::int64_t> newest_message_time(Connection& reader, const std::string& group_id) {
  auto newest = query_optional(
      reader, "SELECT MAX(timestamp) FROM messages WHERE group_id = ?1",
      [](const Statement& row) -> Result<std::int64_t> {
        // MAX over no messages still returns one row, holding NULL, so an empty group is caught
        // here and counts as time 0.
        if (row.column_is_null(0)) return 0;
        return row.column_int(0);
      },
      group_id);
  if (!newest) return tl::unexpected(newest.error());
  return newest->value_or(0);
}

// Groups whose messages after the marker were all sent by the user.
Result<std::vector<Advance>> find_advances(SqliteStore& store, const ReadMarkers& markers, ByteView own_peer_id) {
  std::vector<Advance> advances;
  auto reader = store.acquire_read_connection();
  for (const auto& [group_id, marker] : markers) {
    auto newest = newest_message_time(*reader, group_id);
    if (!newest) return tl::unexpected(newest.error());
    // A marker at or past the newest message has nowhere to move, which saves the second query.
    if (marker >= *newest) continue;
    // One later message from someone else holds the marker back. With the marker at 100 and the
    // user's own messages at 110 and 120 it moves to 120; if the one at 110 is another person's,
    // it stays at 100.
    auto other = query_optional(
        *reader, "SELECT 1 FROM messages WHERE group_id = ?1 AND timestamp > ?2 AND sender_peer_id != ?3 LIMIT 1",
        [](const Statement& row) { return row.column_int(0); }, group_id, marker, own_peer_id);
    if (!other) return tl::unexpected(other.error());
    if (!*other) advances.push_back({group_id, marker, *newest});
  }
  return advances;
}

}  // namespace

ReadMarkers collect_read_markers(const std::vector<ConfigPair>& pairs) {
  ReadMarkers markers;
  for (const auto& [key, value] : pairs) {
    if (!key.starts_with(kReadCursorPrefix)) continue;
    auto time = parse_config_int(value);
    if (!time) continue;
    markers[key.substr(kReadCursorPrefix.size())] = *time;
  }
  return markers;
}

Result<ReadMarkers> get_read_ts(SqliteStore& store) {
  auto pairs = list_config_prefix(store, kReadCursorPrefix);
  if (!pairs) return tl::unexpected(pairs.error());
  return collect_read_markers(*pairs);
}

Result<void> ensure_read_cursors(SqliteStore& store) {
  {
    // Counts on a read connection first, so the writer is not locked when no marker is missing.
    // The block ends before the writer is taken, which gives the reader back.
    auto reader = store.acquire_read_connection();
    auto missing = query_int(*reader, std::string("SELECT COUNT(*) ") + std::string(kMissingMarkers));
    if (!missing) return tl::unexpected(missing.error());
    if (*missing == 0) return {};
  }
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, [](Connection& c) -> Result<void> {
    // Re-selected inside the transaction: a marker written since the count is left alone.
    auto rows = query_list(
        c,
        std::string("SELECT g.id, COALESCE((SELECT MAX(m.timestamp) FROM messages m WHERE m.group_id = g.id), 0) ") +
            std::string(kMissingMarkers),
        [](const Statement& row) -> Result<std::pair<std::string, std::int64_t>> {
          auto id = row.column_text(0);
          if (!id) return tl::unexpected(id.error());
          auto newest = row.column_int(1);
          if (!newest) return tl::unexpected(newest.error());
          return std::pair{std::move(*id), *newest};
        });
    if (!rows) return tl::unexpected(rows.error());
    for (const auto& [group_id, newest] : *rows) {
      const auto time = std::to_string(newest);
      // The marker first: inserting it clears the provisional mark, which must come after.
      auto marker = execute_sql(c, "INSERT OR IGNORE INTO config (key, value) VALUES (?1, ?2)",
                                std::string(kReadCursorPrefix) + group_id, time);
      if (!marker) return tl::unexpected(marker.error());
      // Writes the same text as the marker, because merge_read_cursor treats a marker as
      // provisional only while the two values are equal.
      auto mark = execute_sql(c, "INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)",
                              std::string(kReadAutoPrefix) + group_id, time);
      if (!mark) return tl::unexpected(mark.error());
    }
    return {};
  });
}

Result<std::int64_t> advance_read_markers(SqliteStore& store, ByteView own_peer_id) {
  auto markers = get_read_ts(store);
  if (!markers) return tl::unexpected(markers.error());
  auto advances = find_advances(store, *markers, own_peer_id);
  if (!advances) return tl::unexpected(advances.error());
  if (advances->empty()) return 0;
  auto writer = store.lock_writer();
  // All markers move together or none does.
  return in_transaction(*writer, TransactionKind::Deferred, [&](Connection& c) -> Result<std::int64_t> {
    std::int64_t moved = 0;
    for (const auto& advance : *advances) {
      // Compare-and-set: a marker changed since it was read keeps its newer value.
      auto changed = execute_sql(c, "UPDATE config SET value = ?2 WHERE key = ?1 AND CAST(value AS INTEGER) = ?3",
                                 std::string(kReadCursorPrefix) + advance.group_id, std::to_string(advance.newest),
                                 advance.marker);
      if (!changed) return tl::unexpected(changed.error());
      // A marker that no longer holds the expected value matches no row and adds 0, so the total
      // counts real moves only.
      moved += *changed;
    }
    return moved;
  });
}

Result<bool> merge_read_cursor(SqliteStore& store, std::string_view group_id, std::int64_t timestamp) {
  auto writer = store.lock_writer();
  // With 100 stored, 150 is written and 80 is not, unless the provisional mark also holds 100, in
  // which case 80 is written too. An equal time never writes. A mark that differs from the marker
  // gives no right to move it back.
  auto changed = execute_sql(
      *writer,
      "INSERT INTO config (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value "
      "WHERE CAST(config.value AS INTEGER) <> CAST(excluded.value AS INTEGER) "
      "AND (CAST(config.value AS INTEGER) < CAST(excluded.value AS INTEGER) "
      "OR EXISTS (SELECT 1 FROM config a WHERE a.key = ?3 AND a.value = config.value))",
      std::string(kReadCursorPrefix) + std::string(group_id), std::to_string(timestamp),
      std::string(kReadAutoPrefix) + std::string(group_id));
  if (!changed) return tl::unexpected(changed.error());
  // When the conflict condition fails, SQLite leaves the row alone and reports no change, hence
  // false.
  return *changed > 0;
}

Result<bool> get_read_auto(SqliteStore& store, std::string_view group_id, std::int64_t timestamp) {
  auto mark = get_config(store, std::string(kReadAutoPrefix) + std::string(group_id));
  if (!mark) return tl::unexpected(mark.error());
  if (!*mark) return false;
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  std::string_view text = **mark;
  auto first = text.find_first_not_of(kBlanks);
  // A value of blanks only has no number, and the substr below needs a valid start.
  if (first == std::string_view::npos) return false;
  // Blanks are cut because parse_config_int accepts none: for " 42 " first is 1 and the last digit
  // is at 2, so two characters remain.
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  auto value = parse_config_int(text);
  // A mark that is not an integer gives false, not an error.
  return value && *value == timestamp;
}

}  // namespace corvetail::core
