/*
 * Reads `messages` for the rest of the program: single rows and fields, pages, sender lists,
 * counts and boundary timestamps; nothing here writes. Apart from list_group_messages_locked,
 * which runs on its caller's connection, the functions take a read connection from the store and
 * pass SQL, a row reader and the bound values to the shared query helpers. Failures come back as
 * errors, while an absent row is usually an empty optional, an empty list or 0. Forward paging
 * goes through list_messages_after; list_recent_messages supplies the newest page that
 * messages_paging.cpp then extends.
 */
#include "core/store/messages_read.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "core/store/display_order.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {
namespace {

// Whole-row queries are built here so that their column list stays paired with read_message_row,
// the reader they are run with.
std::string select_messages(std::string_view rest) {
  return "SELECT " + std::string(kMessageColumns) + " FROM messages " + std::string(rest);
}

Result<std::int64_t> read_int0(const Statement& row) { return row.column_int(0); }
Result<std::string> read_text0(const Statement& row) { return utf8_text(row, 0); }

// `args` are bound in order to ?1, ?2 and so on, so their order at the call must follow the
// numbering in the SQL.
template <class... Args>
Result<std::vector<ChatMessage>> read_messages(SqliteStore& store, const std::string& sql, const Args&... args) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, sql, read_message_row, args...);
}

template <class... Args>
Result<std::uint64_t> read_count(SqliteStore& store, std::string_view sql, const Args&... args) {
  auto reader = store.acquire_read_connection();
  auto count = query_int(*reader, sql, args...);
  if (!count) return tl::unexpected(count.error());
  // The clamp comes before the cast, because -1 cast directly would become 18446744073709551615.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
}

// A NULL aggregate (no rows) reads as 0.
template <class... Args>
Result<std::int64_t> read_int_or_zero(SqliteStore& store, std::string_view sql, const Args&... args) {
  auto reader = store.acquire_read_connection();
  auto value = query_optional(
      *reader, sql, [](const Statement& row) -> Result<std::optional<std::int64_t>> { return row.column_opt_int(0); },
      args...);
  if (!value) return tl::unexpected(value.error());
  // Two layers are unwrapped: the outer optional is empty when no row came back, the inner one
  // when the column was NULL. MAX over an empty group yields one row holding NULL, so it is the
  // inner layer that turns it into 0. A caller therefore can't tell "no message" from a message
  // dated 0.
  return value->value_or(std::nullopt).value_or(0);
}

}  // namespace

Result<std::optional<ChatMessage>> get_message(SqliteStore& store, std::string_view group_id, std::string_view id) {
  static const std::string kSql = select_messages("WHERE group_id = ?1 AND id = ?2");
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, kSql, read_message_row, group_id, id);
}

Result<std::optional<Bytes>> get_message_sender(SqliteStore& store, std::string_view group_id, std::string_view id) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader, "SELECT sender_peer_id FROM messages WHERE id = ?1 AND group_id = ?2",
      [](const Statement& row) { return row.column_blob(0); }, id, group_id);
}

// Looks the message up by id alone, without a group, and treats a missing row as an error, where
// the neighbouring lookups return an empty optional.
Result<std::string> get_message_text(SqliteStore& store, std::string_view id) {
  auto reader = store.acquire_read_connection();
  auto text = query_optional(*reader, "SELECT text FROM messages WHERE id = ?1", read_text0, id);
  if (!text) return tl::unexpected(text.error());
  if (!*text) return fail("Query returned no rows");
  return std::move(**text);
}

Result<std::optional<std::string>> get_message_media_cid(SqliteStore& store, std::string_view group_id,
                                                         std::string_view id) {
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, "SELECT media_cid FROM messages WHERE id = ?1 AND group_id = ?2", read_text0, id,
                        group_id);
}

// Takes the name from the sender's newest row in any group. That row's name may be empty, as
// nothing here passes over unnamed rows the way list_group_senders does.
Result<std::optional<std::string>> get_latest_sender_name(SqliteStore& store, ByteView sender_peer_id) {
  auto reader = store.acquire_read_connection();
  return query_optional(*reader,
                        "SELECT sender_name FROM messages WHERE sender_peer_id = ?1 ORDER BY timestamp DESC LIMIT 1",
                        read_text0, sender_peer_id);
}

Result<std::vector<ChatMessage>> list_recent_messages(SqliteStore& store, std::string_view group_id,
                                                      std::int64_t limit) {
  static const std::string kSql =
      select_messages("WHERE group_id = ?1 ORDER BY " + std::string(kDisplayOrderDescending) + " LIMIT ?2");
  auto page = read_messages(store, kSql, group_id, std::max<std::int64_t>(limit, 0));
  // Reading newest first makes LIMIT keep the latest rows; reversing then gives the page oldest
  // first. With rows at 10, 20 and 30 and a limit of 2, the query yields 30, 20 and the caller
  // gets 20, 30.
  if (page) std::reverse(page->begin(), page->end());
  return page;
}

// A page after a row is two ranges of the group-and-time index, each read in its order and
// stopped at the limit: the rest of the row's second after it, then the seconds after that one.
// (Asked as one condition, "the second's rest or a later second", the index bounds only the
// time, and a page deep in a busy second would walk every row of the second before it.) The
// named row's place is looked up within its second only; absent, it stands before every row of
// that second. Both ranges are read in one transaction, so no row stored meanwhile falls
// between them.
constexpr std::string_view kAfterSecond = "WHERE group_id = ?1 AND timestamp > ?2";
// The pair comparison follows the same order as kPageOrder within a second, and the two must
// change together or pages would skip or repeat rows. After a named row with arrival_seq 7 and id
// "b", the rows (7, "c") and (8, "a") follow, but (7, "a") does not. The -1 for an absent row
// works as long as stored sequence numbers are not negative.
constexpr std::string_view kRestOfSecond =
    "WHERE group_id = ?1 AND timestamp = ?2 AND (arrival_seq, id) > "
    "(COALESCE((SELECT arrival_seq FROM messages WHERE group_id = ?1 AND timestamp = ?2 AND id = ?4), -1), ?4)";
// Tests only that an envelope is present, so a row that also has readable text still qualifies. A
// NULL enc_body has a NULL length and drops out like an empty one.
constexpr std::string_view kEnvelopedOnly = " AND length(enc_body) > 0";
// The limit is ?3 in both ranges so that this ending fits either; the named row's id, needed by
// one range only, comes after it as ?4.
constexpr std::string_view kPageOrder = " ORDER BY timestamp ASC, arrival_seq ASC, id ASC LIMIT ?3";

Result<std::vector<ChatMessage>> list_messages_after(SqliteStore& store, std::string_view group_id,
                                                     const PageStart& start, std::int64_t limit, MessagesAfter which) {
  auto sql = [](std::string_view from, std::string_view extra) {
    return select_messages(std::string(from) + std::string(extra) + std::string(kPageOrder));
  };
  static const std::string kSecondAll = sql(kAfterSecond, "");
  static const std::string kSecondEnveloped = sql(kAfterSecond, kEnvelopedOnly);
  static const std::string kRestAll = sql(kRestOfSecond, "");
  static const std::string kRestEnveloped = sql(kRestOfSecond, kEnvelopedOnly);
  const bool all = which == MessagesAfter::All;
  const auto bounded = std::max<std::int64_t>(limit, 0);
  auto reader = store.acquire_read_connection();
  const auto& later_seconds = all ? kSecondAll : kSecondEnveloped;
  // With no row named, the whole second `start.after` is taken as already read: for 100, the page
  // begins with the first row dated 101 or later.
  if (!start.row) return query_list(*reader, later_seconds, read_message_row, group_id, start.after, bounded);
  return in_transaction(
      *reader, TransactionKind::Deferred, [&](Connection& connection) -> Result<std::vector<ChatMessage>> {
        auto page = query_list(connection, all ? kRestAll : kRestEnveloped, read_message_row, group_id, start.after,
                               bounded, *start.row);
        if (!page) return page;
        // The later seconds only fill what the first range left: with a limit of 50 and 20 rows
        // remaining in the second, at most 30 more are read. A limit of 0 also ends here.
        const auto room = bounded - static_cast<std::int64_t>(page->size());
        if (room <= 0) return page;
        auto later = query_list(connection, later_seconds, read_message_row, group_id, start.after, room);
        if (!later) return later;
        // Appending keeps the page sorted, since the second range holds only timestamps greater
        // than `start.after`.
        page->insert(page->end(), std::make_move_iterator(later->begin()), std::make_move_iterator(later->end()));
        return page;
      });
}

Result<std::vector<ChatMessage>> list_sealed_messages_after(SqliteStore& store, std::string_view group_id,
                                                            const PageStart& start, std::int64_t limit) {
  return list_messages_after(store, group_id, start, limit, MessagesAfter::Enveloped);
}

// Runs on the caller's connection, so inside a transaction it also sees that transaction's own
// uncommitted writes. There is no limit: the whole group is loaded into memory.
Result<std::vector<ChatMessage>> list_group_messages_locked(Connection& connection, std::string_view group_id) {
  static const std::string kSql =
      select_messages("WHERE group_id = ?1 ORDER BY timestamp ASC, arrival_seq ASC, id ASC");
  return query_list(connection, kSql, read_message_row, group_id);
}

// Newest first, with ties in a second broken by id alone; list_album_messages below returns the
// opposite direction.
Result<std::vector<ChatMessage>> list_group_album_messages(SqliteStore& store, std::string_view group_id) {
  static const std::string kSql = select_messages(
      "WHERE group_id = ?1 AND media_type = 'application/x-corvetail-album' ORDER BY timestamp DESC, id DESC");
  return read_messages(store, kSql, group_id);
}

// The comparison with '' also drops rows whose media_cid is NULL, since NULL != '' is not true in
// SQL.
Result<std::vector<ChatMessage>> list_group_media_messages(SqliteStore& store, std::string_view group_id) {
  static const std::string kSql =
      select_messages(
      "WHERE group_id = ?1 AND media_cid != '' ORDER BY timestamp ASC, arrival_seq ASC, id ASC");
  return read_messages(store, kSql, group_id);
}

Result<std::vector<ChatMessage>> list_album_messages(SqliteStore& store, ByteView sender_peer_id) {
  static const std::string kSql = select_messages(
      "WHERE sender_peer_id = ?1 AND media_type = 'application/x-corvetail-album' ORDER BY timestamp ASC, id ASC");
  return read_messages(store, kSql, sender_peer_id);
}

// Covers every group and has no ORDER BY, so callers can't rely on the order of the texts.
Result<std::vector<std::string>> list_album_message_texts(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT text FROM messages WHERE media_type = 'application/x-corvetail-album'",
                    read_text0);
}

// Groups the rows by sender, most recently active first. For a sender with "Ann" at 5, "Bob" at 9
// and an empty name at 12, the greatest text is "00000000000000000009Bob"; substr from position 21
// leaves "Bob", while last_ts is 12. Without the zero padding, "9" would sort above "10". The
// width 20 and the position 21 belong together. Unnamed rows give NULL, which MAX ignores, so a
// sender who never had a name gets ''.
Result<std::vector<GroupSender>> list_group_senders(SqliteStore& store, std::string_view group_id,
                                                    std::uint64_t limit) {
  // The 20-digit timestamp in front of each name makes the text maximum pick the newest name.
  constexpr std::string_view kSql =
      "SELECT sender_peer_id, COALESCE(substr(MAX(CASE WHEN length(sender_name) > 0 THEN "
      "printf('%020d', timestamp) || sender_name END), 21), ''), MAX(timestamp) AS last_ts FROM messages "
      "WHERE group_id = ?1 AND length(sender_peer_id) > 0 GROUP BY sender_peer_id "
      "ORDER BY last_ts DESC, sender_peer_id LIMIT ?2";
  // A limit above the signed maximum would turn negative in the cast, and SQLite reads a negative
  // LIMIT as no limit at all.
  const auto bounded = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader, kSql,
      [](const Statement& row) {
        GroupSender sender;
        return RequiredColumns(row)
            .blob(0, sender.peer_id)
            .text(1, sender.name)
            .integer(2, sender.last_timestamp)
            .finish(std::move(sender));
      },
      group_id, bounded);
}

Result<std::vector<MessageKey>> list_message_keys(SqliteStore& store, std::string_view group_id,
                                                  const MessageKeyFilter& filter) {
  const auto where = history_row_filter(group_id, filter, /*bypass_index=*/false);
  // The condition varies with the filter, so this text is built on each call and its parameters
  // are bound from the same `where` object. The order is by timestamp and id only; within a second
  // it can differ from that of list_messages_after, which puts arrival_seq before id.
  const std::string sql = "SELECT timestamp, id FROM messages WHERE " + where.where + " ORDER BY timestamp, id";
  auto reader = store.acquire_read_connection();
  auto statement = reader->prepare(sql);
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = bind_sql_params(*statement, where.params); !bound) return tl::unexpected(bound.error());
  return statement->query_rows([](const Statement& row) {
    MessageKey key;
    return RequiredColumns(row).integer(0, key.timestamp).text(1, key.id).finish(std::move(key));
  });
}

Result<std::uint64_t> count_group_messages(SqliteStore& store, std::string_view group_id) {
  return read_count(store, "SELECT COUNT(*) FROM messages WHERE group_id = ?1", group_id);
}

Result<std::uint64_t> count_messages_from_others(SqliteStore& store, std::string_view group_id,
                                                 ByteView peer_id) {
  return read_count(store, "SELECT COUNT(*) FROM messages WHERE group_id = ?1 AND sender_peer_id != ?2", group_id,
                    peer_id);
}

// Counts the second `up_to` itself as well.
Result<std::uint64_t> count_messages_up_to(SqliteStore& store, std::string_view group_id, std::int64_t up_to) {
  return read_count(store, "SELECT COUNT(*) FROM messages WHERE group_id = ?1 AND timestamp <= ?2", group_id, up_to);
}

Result<std::uint64_t> count_messages_in_second(SqliteStore& store, std::string_view group_id, std::int64_t second) {
  return read_count(store, "SELECT COUNT(*) FROM messages WHERE group_id = ?1 AND timestamp = ?2", group_id, second);
}

Result<std::uint64_t> count_all_messages(SqliteStore& store) {
  return read_count(store, "SELECT COUNT(*) FROM messages");
}

// Has no upper bound, so a message dated in the future decides the result;
// get_latest_message_timestamp leaves such rows out.
Result<std::int64_t> get_max_message_timestamp(SqliteStore& store, std::string_view group_id) {
  return read_int_or_zero(store, "SELECT MAX(timestamp) FROM messages WHERE group_id = ?1", group_id);
}

// The bound is inclusive: with a row dated exactly `up_to`, that timestamp is returned. An empty
// range gives 0.
Result<std::int64_t> latest_message_timestamp_before(SqliteStore& store, std::string_view group_id,
                                                     std::int64_t up_to) {
  return read_int_or_zero(store,
                          "SELECT COALESCE(MAX(timestamp), 0) FROM messages WHERE group_id = ?1 AND timestamp <= ?2",
                          group_id, up_to);
}

Result<std::int64_t> get_latest_message_timestamp(SqliteStore& store, std::string_view group_id) {
  return latest_message_timestamp_before(store, group_id, store_now_seconds());
}

// Newest timestamp among messages listed in neither live_outbox nor live_given_up. With rows at
// 10, 20 and 30 and the last in the outbox, this gives 20. Rows are matched by message id alone.
Result<std::int64_t> history_end_before(SqliteStore& store, std::string_view group_id, std::int64_t up_to) {
  return read_int_or_zero(store,
                          "SELECT MAX(m.timestamp) FROM messages m WHERE m.group_id = ?1 AND m.timestamp <= ?2 "
                          "AND NOT EXISTS (SELECT 1 FROM live_outbox o WHERE o.msg_id = m.id) "
                          "AND NOT EXISTS (SELECT 1 FROM live_given_up u WHERE u.msg_id = m.id)",
                          group_id, up_to);
}

// The complement of history_end_before: a row up to the bound counts for exactly one of the two.
// The results may cross, though: if 20 is still in the outbox and 30 is not, this returns 20 while
// the other returns 30. 0 means that nothing is listed in either table.
Result<std::int64_t> first_unsent_before(SqliteStore& store, std::string_view group_id, std::int64_t up_to) {
  return read_int_or_zero(store,
                          "SELECT MIN(m.timestamp) FROM messages m WHERE m.group_id = ?1 AND m.timestamp <= ?2 "
                          "AND (EXISTS (SELECT 1 FROM live_outbox o WHERE o.msg_id = m.id) "
                          "OR EXISTS (SELECT 1 FROM live_given_up u WHERE u.msg_id = m.id))",
                          group_id, up_to);
}

Result<std::int64_t> get_first_message_timestamp(SqliteStore& store, std::string_view group_id) {
  return read_int_or_zero(store, "SELECT COALESCE(MIN(timestamp), 0) FROM messages WHERE group_id = ?1", group_id);
}

Result<std::optional<std::int64_t>> get_nth_latest_timestamp(SqliteStore& store, std::string_view group_id,
                                                             std::uint64_t n) {
  // `n` counts from 1, the newest row. Zero has to leave here, before n - 1 wraps round to the
  // largest unsigned value.
  if (n == 0) return std::nullopt;
  // The clamp keeps the offset from turning negative, which SQLite would treat as 0 and so return
  // the newest row. Rows are counted, not distinct seconds: for timestamps 30, 30, 20 and n = 2
  // the offset is 1 and the answer is 30. With fewer than n rows the result is empty.
  const auto offset = static_cast<std::int64_t>(
      std::min<std::uint64_t>(n - 1, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  auto reader = store.acquire_read_connection();
  return query_optional(*reader,
                        "SELECT timestamp FROM messages WHERE group_id = ?1 ORDER BY timestamp DESC "
                        "LIMIT 1 OFFSET ?2",
                        read_int0, group_id, offset);
}

}  // namespace corvetail::core
