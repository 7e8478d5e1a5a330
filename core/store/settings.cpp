/*
 * Reads and changes the text settings of the `config` table, and builds signed counters, key
 * listings and fill marks on top of them. Plain reads borrow a read connection; changes take the
 * writer lock, except in the `_locked` functions, which run on the connection they are handed.
 * Prefix operations work on a half-open key range from the prefix up to its upper bound. Fill
 * marks change through `update_config_value`, which hands the stored text to a rule and writes the
 * rule's answer in the same transaction.
 */
#include "core/store/settings.hpp"

#include <charconv>
#include <limits>

#include "core/store/sqlite/key_range.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

namespace {

constexpr const char* kNoUpperBound = "prefijo de config sin cota";
constexpr const char* kKeyOutsidePrefix = "una clave no lleva el prefijo que se sustituye";
constexpr std::string_view kReplaceRow = "INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)";
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

Result<ConfigPair> read_pair(const Statement& row) {
  auto key = row.column_text(0);
  if (!key) return tl::unexpected(key.error());
  auto value = row.column_text(1);
  if (!value) return tl::unexpected(value.error());
  return ConfigPair{std::move(*key), std::move(*value)};
}

Result<std::string> read_text(const Statement& row) { return row.column_text(0); }

// Code points of a UTF-8 text: SQLite's substr counts characters, not bytes.
std::int64_t character_count(std::string_view text) {
  std::int64_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "é:" is three bytes
  // but two characters.
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

// Drops the row count and keeps only the error, so a statement that touched no row, such as
// deleting an absent key, is a success.
Result<void> done(const Result<std::int64_t>& changed) {
  if (!changed) return tl::unexpected(changed.error());
  return {};
}

}  // namespace

std::optional<std::int64_t> parse_config_int(std::string_view text) {
  // `std::from_chars` accepts a leading "-" but not a "+", so the plus is removed by hand. The
  // check after it keeps "+-5" from being read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "12a" parses without error but stops before the "a", and
  // 9223372036854775808 uses up its text but is out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ---- single keys ------------------------------------------------------------------------------

Result<std::optional<std::string>> get_config(SqliteStore& store, std::string_view key) {
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, "SELECT value FROM config WHERE key = ?1", read_text, key);
}

std::string get_config_or_empty(SqliteStore& store, std::string_view key) {
  auto value = get_config(store, key);
  return value && *value ? std::move(**value) : std::string();
}

std::optional<std::string> get_nonempty_config(SqliteStore& store, std::string_view key) {
  auto value = get_config_or_empty(store, key);
  return value.empty() ? std::nullopt : std::optional(std::move(value));
}

Result<void> set_config(SqliteStore& store, std::string_view key, std::string_view value) {
  auto writer = store.lock_writer();
  return done(execute_sql(*writer, kReplaceRow, key, value));
}

Result<std::optional<std::string>> get_config_locked(Connection& writer, std::string_view key) {
  return query_optional(writer, "SELECT value FROM config WHERE key = ?1", read_text, key);
}

// Takes no lock and opens no transaction: the write lasts or is undone with whatever the caller
// has open on `writer`.
Result<void> set_config_locked(Connection& writer, std::string_view key, std::string_view value) {
  return done(execute_sql(writer, kReplaceRow, key, value));
}

Result<void> delete_config_locked(Connection& writer, std::string_view key) {
  return done(execute_sql(writer, "DELETE FROM config WHERE key = ?1", key));
}

Result<void> delete_config(SqliteStore& store, std::string_view key) {
  auto writer = store.lock_writer();
  return delete_config_locked(*writer, key);
}

Result<void> change_config_keys(SqliteStore& store, const std::vector<ConfigPair>& written,
                                const std::vector<std::string>& removed) {
  if (written.empty() && removed.empty()) return {};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& c) -> Result<void> {
    // Removals come first; the other way round, a key named in both lists would be written and
    // then lost. When `written` repeats a key, its last pair wins.
    for (const auto& key : removed) {
      auto gone = execute_sql(c, "DELETE FROM config WHERE key = ?1", key);
      if (!gone) return tl::unexpected(gone.error());
    }
    for (const auto& [key, value] : written) {
      if (auto put = execute_sql(c, kReplaceRow, key, value); !put) return tl::unexpected(put.error());
    }
    return {};
  });
}

Result<bool> set_config_if_absent(SqliteStore& store, std::string_view key, std::string_view value) {
  auto writer = store.lock_writer();
  // The table's own key conflict decides, so there is no gap between looking and writing. An
  // ignored insert changes zero rows, which becomes false.
  auto changed = execute_sql(*writer, "INSERT OR IGNORE INTO config (key, value) VALUES (?1, ?2)", key, value);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

Result<bool> set_config_if_group_exists(SqliteStore& store, std::string_view key, std::string_view value,
                                        std::string_view group_id) {
  auto writer = store.lock_writer();
  // The SELECT gives one row when the group exists and none otherwise, so zero changed rows means
  // there was no such group and nothing was written.
  auto changed = execute_sql(*writer,
                             "INSERT OR REPLACE INTO config (key, value) SELECT ?1, ?2 "
                             "WHERE EXISTS (SELECT 1 FROM groups WHERE id = ?3)",
                             key, value, group_id);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

// ---- prefixes ---------------------------------------------------------------------------------

Result<std::vector<ConfigPair>> list_config_prefix(SqliteStore& store, std::string_view prefix) {
  auto reader = store.acquire_read_connection();
  if (auto bound = prefix_upper_bound(prefix)) {
    return query_list(*reader, "SELECT key, value FROM config WHERE key >= ?1 AND key < ?2 ORDER BY key", read_pair,
                      prefix, *bound);
  }
  // No byte bound (empty prefix, or one ending in a byte of 0x7F or above): the keys with the
  // prefix still form one run in key order, starting at the prefix.
  auto stmt = prepare_bound(*reader, "SELECT key, value FROM config WHERE key >= ?1 ORDER BY key", prefix);
  if (!stmt) return tl::unexpected(stmt.error());
  std::vector<ConfigPair> pairs;
  for (;;) {
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return pairs;
    auto pair = read_pair(*stmt);
    if (!pair) return tl::unexpected(pair.error());
    // Keys arrive in order, so the first one without the prefix ends the run and the rest of the
    // table is not read. An empty prefix matches every key and lists the whole table.
    if (!pair->first.starts_with(prefix)) return pairs;
    pairs.push_back(std::move(*pair));
  }
}

Result<void> delete_config_prefix(SqliteStore& store, std::string_view prefix) {
  auto bound = prefix_upper_bound(prefix);
  // Without an upper bound the range could not be closed and would reach keys outside the prefix,
  // so the call is refused before the writer is taken.
  if (!bound) return fail(kNoUpperBound);
  auto writer = store.lock_writer();
  return done(execute_sql(*writer, "DELETE FROM config WHERE key >= ?1 AND key < ?2", prefix, *bound));
}

Result<void> rename_config_prefix(SqliteStore& store, std::string_view old_prefix, std::string_view new_prefix) {
  auto bound = prefix_upper_bound(old_prefix);
  if (!bound) return fail(kNoUpperBound);
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, [&](Connection& c) -> Result<void> {
    // SQLite's substr counts from 1, hence the + 1. Renaming "ab:" to "xyz:" passes 4, so "ab:k"
    // leaves "k" and is copied as "xyz:k".
    auto copied = execute_sql(c,
                              "INSERT OR IGNORE INTO config (key, value) SELECT ?3 || substr(key, ?4), value "
                              "FROM config WHERE key >= ?1 AND key < ?2",
                              old_prefix, *bound, new_prefix, character_count(old_prefix) + 1);
    if (!copied) return tl::unexpected(copied.error());
    // The whole old range goes, including rows whose copy was ignored because the new key existed;
    // the old value of such a row is not kept anywhere.
    return done(execute_sql(c, "DELETE FROM config WHERE key >= ?1 AND key < ?2", old_prefix, *bound));
  });
}

Result<void> replace_config_prefix(SqliteStore& store, std::string_view prefix, const std::vector<ConfigPair>& pairs) {
  auto bound = prefix_upper_bound(prefix);
  if (!bound) return fail(kNoUpperBound);
  // Checked before anything is cleared, so one stray key fails the call with the table untouched.
  // Such a key would also lie outside the range that the next replacement clears. An empty `pairs`
  // passes and simply empties the prefix.
  for (const auto& [key, value] : pairs) {
    if (!key.starts_with(prefix)) return fail(kKeyOutsidePrefix);
  }
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, [&](Connection& c) -> Result<void> {
    auto cleared = execute_sql(c, "DELETE FROM config WHERE key >= ?1 AND key < ?2", prefix, *bound);
    if (!cleared) return tl::unexpected(cleared.error());
    for (const auto& [key, value] : pairs) {
      if (auto written = execute_sql(c, kReplaceRow, key, value); !written) return tl::unexpected(written.error());
    }
    return {};
  });
}

Result<std::optional<std::string>> find_resealed_cid(SqliteStore& store, std::string_view cid) {
  // ";" is the byte right after ":", so the range from "vault-resealed:X:" to "vault-resealed:X;"
  // holds exactly the keys that begin with the first text.
  const std::string lower = std::string(kResealedPrefix) + std::string(cid) + ":";
  const std::string upper = std::string(kResealedPrefix) + std::string(cid) + ";";
  auto reader = store.acquire_read_connection();
  auto keys = query_list(*reader, "SELECT key FROM config WHERE key >= ?1 AND key < ?2 ORDER BY key", read_text,
                         lower, upper);
  if (!keys) return tl::unexpected(keys.error());
  for (const auto& key : *keys) {
    // The new id is the part of the key after `lower`; the row's value is not read. A key with
    // nothing there names no new id, and one that repeats `cid` is passed over. Of several
    // candidates the first in key order wins.
    if (!key.starts_with(lower) || key.size() == lower.size()) continue;
    auto suffix = key.substr(lower.size());
    if (suffix != cid) return std::optional<std::string>(std::move(suffix));
  }
  return std::optional<std::string>{};
}

Result<std::set<std::string>> list_discarded_album_proposals(SqliteStore& store) {
  // Dereferenced without a test because the prefix is a constant ending in ":", which has an upper
  // bound. Changing that constant must keep this true.
  const auto bound = *prefix_upper_bound(kDiscardedProposalPrefix);
  auto reader = store.acquire_read_connection();
  auto stmt = prepare_bound(*reader, "SELECT key FROM config WHERE key >= ?1 AND key < ?2", kDiscardedProposalPrefix,
                            bound);
  if (!stmt) return tl::unexpected(stmt.error());
  std::set<std::string> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) return ids;  // a failing step ends the listing with what was gathered
    auto key = stmt->column_text(0);
    if (!key || !key->starts_with(kDiscardedProposalPrefix)) continue;
    ids.insert(key->substr(kDiscardedProposalPrefix.size()));
  }
}

// The sign carries the `plain` flag for values from zero up: 5 gives "+5", or "5" when plain,
// while -3 gives "-3" either way. `parse_config_int` reads all of these forms.
std::string format_config_counter(std::int64_t value, bool plain) {
  if (plain || value < 0) return std::to_string(value);
  return "+" + std::to_string(value);
}

// ---- read-modify-write ------------------------------------------------------------------------

Result<std::optional<std::string>> update_config_value(SqliteStore& store, std::string_view key,
                                                       const ConfigRule& rule) {
  auto writer = store.lock_writer();
  // IMMEDIATE takes SQLite's write lock before the read, so no other connection can change the
  // value between the read and the write that depends on it.
  return in_transaction(*writer, TransactionKind::Immediate,
                        [&](Connection& c) -> Result<std::optional<std::string>> {
                          auto current = query_optional(c, "SELECT value FROM config WHERE key = ?1", read_text, key);
                          if (!current) return tl::unexpected(current.error());
                          // The rule runs with the writer held and the transaction open, so it
                          // should only compute from its argument and not call back into the
                          // store. An absent answer skips the write and is returned as absent,
                          // which is not an error.
                          auto next = rule(*current);
                          if (next) {
                            if (auto written = execute_sql(c, kReplaceRow, key, *next); !written) {
                              return tl::unexpected(written.error());
                            }
                          }
                          return next;
                        });
}

std::string fill_mark_key(std::string_view group_id) { return std::string(kFillMarkPrefix) + std::string(group_id); }

// The sign tells the two states apart: "+120" is open at 120, while "120" and "-5" are closed.
std::optional<FillMark> parse_fill_mark(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  std::string_view trimmed = *text;
  // For text that is all blanks the search gives npos, which `std::min` cuts to the full length,
  // leaving nothing. In the next line npos + 1 wraps to 0, so nothing more is removed from the
  // empty view.
  trimmed.remove_prefix(std::min(trimmed.find_first_not_of(kBlanks), trimmed.size()));
  trimmed.remove_suffix(trimmed.size() - (trimmed.find_last_not_of(kBlanks) + 1));
  const FillMark unreadable{kLargest, true};
  if (trimmed.empty()) return unreadable;
  if (trimmed.front() == '+') {
    auto digits = trimmed.substr(1);
    // `parse_config_int` accepts a sign of its own, so without this test "++5" would be read as an
    // open 5.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return unreadable;
    auto number = parse_config_int(digits);
    return number ? FillMark{*number, false} : unreadable;
  }
  if (trimmed.front() != '-' && (trimmed.front() < '0' || trimmed.front() > '9')) return unreadable;
  auto number = parse_config_int(trimmed);
  return number ? FillMark{*number, true} : unreadable;
}

// An open mark below zero has no "+" form: it is written as the plain number, which reads back as
// closed.
std::string format_fill_mark(const FillMark& mark) {
  if (!mark.closed && mark.number >= 0) return "+" + std::to_string(mark.number);
  return std::to_string(mark.number);
}

Result<FillMark> set_fill_mark(SqliteStore& store, std::string_view group_id, std::int64_t n, bool closed) {
  FillMark written{n, closed};
  auto outcome = update_config_value(store, fill_mark_key(group_id), [&](const std::optional<std::string>& current) {
    auto stored = parse_fill_mark(current);
    // Closing is sticky, but the number is not compared: with "40" stored, setting an open 100
    // writes "100", still closed. Stored text that cannot be read counts as closed too.
    written.closed = closed || (stored && stored->closed);
    return std::optional<std::string>(format_fill_mark(written));
  });
  if (!outcome) return tl::unexpected(outcome.error());
  return written;
}

Result<std::optional<FillMark>> lower_fill_mark(SqliteStore& store, std::string_view group_id, std::int64_t n,
                                                bool closed) {
  std::optional<FillMark> before;
  auto outcome = update_config_value(store, fill_mark_key(group_id),
                                     [&](const std::optional<std::string>& current) -> std::optional<std::string> {
                                       before = parse_fill_mark(current);
                                       // Only a strictly smaller n writes, and an absent mark is
                                       // not created. With "+50" stored, n = 30 gives "+30", or
                                       // "30" when `closed` is set; n = 50 leaves the row alone
                                       // even when `closed` is set.
                                       if (!before || n >= before->number) return std::nullopt;
                                       return format_fill_mark({n, before->closed || closed});
                                     });
  if (!outcome) return tl::unexpected(outcome.error());
  return before;
}

Result<std::optional<FillMark>> close_fill_mark(SqliteStore& store, std::string_view group_id) {
  std::optional<FillMark> before;
  auto outcome = update_config_value(store, fill_mark_key(group_id),
                                     [&](const std::optional<std::string>& current) -> std::optional<std::string> {
                                       before = parse_fill_mark(current);
                                       // Unreadable text parses as closed, so it is left as it
                                       // stands. An open mark in the result therefore tells the
                                       // caller that this call closed it: "+50" became "50".
                                       if (!before || before->closed) return std::nullopt;
                                       return format_fill_mark({before->number, true});
                                     });
  if (!outcome) return tl::unexpected(outcome.error());
  return before;
}

}  // namespace corvetail::core
