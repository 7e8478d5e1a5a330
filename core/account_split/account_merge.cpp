/*
 * Joins two databases of one account by adding the extracted rows to a copy of the existing one
 * with INSERT OR IGNORE. merge_account_copy opens the copy, attaches the extracted file as "e"
 * and, when the copy's schema lags behind, upgrades it and attaches again. merge_inside then works
 * in one transaction: keys of the existing account state become rows of temporary skip tables, and
 * the conditions from merge_condition consult those tables while merge_tables copies. The skip
 * tables must therefore be complete before the first table is merged. Detaching and sealing come
 * last, outside the transaction.
 */
#include "core/account_split/account_merge.hpp"

#include <optional>
#include <set>

#include "core/account_split/left_group_record.hpp"
#include "core/account_split/read_only_access.hpp"
#include "core/account_split/split_db_utils.hpp"
#include "core/account_split/split_error.hpp"
#include "core/account_split/split_model.hpp"
#include "core/account_split/typed_rows.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// Rows of main.hist_known_absent with this reason keep their message out of the merge, just as a
// "msgdel/" key does.
constexpr std::int64_t kDeletedMessageReason = 4;

// One table for each kind of thing that must not come back. They live in the temp schema, so
// neither database file gains a table. Ids are text; those of skip_block and skip_link are the
// lowercase hex of a binary column.
constexpr std::string_view kCreateSkips =
    "CREATE TEMP TABLE skip_coll (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE skip_piece (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE skip_album (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE skip_member (cid TEXT NOT NULL, album TEXT NOT NULL, PRIMARY KEY (cid, album)) WITHOUT ROWID;"
    "CREATE TEMP TABLE skip_inv (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE skip_block (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE skip_link (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE skip_msg (g TEXT NOT NULL, id TEXT NOT NULL, PRIMARY KEY (g, id)) WITHOUT ROWID;";

// Must name the same tables as kCreateSkips: one left behind would make the next creation on the
// same connection fail.
constexpr std::string_view kDropSkips =
    "DROP TABLE temp.skip_coll; DROP TABLE temp.skip_piece; DROP TABLE temp.skip_album; DROP TABLE temp.skip_member;"
    "DROP TABLE temp.skip_inv; DROP TABLE temp.skip_block; DROP TABLE temp.skip_link; DROP TABLE temp.skip_msg;";

// Counts the skips that really meet a row in "e": with two left groups of which one is in
// e.group_keys, that part adds 1. Album memberships and single messages are not part of the
// number.
constexpr std::string_view kSkippedCount =
    "SELECT (SELECT COUNT(*) FROM temp.skip_coll WHERE id IN (SELECT group_id FROM e.group_keys))"
    " + (SELECT COUNT(*) FROM temp.skip_piece WHERE id IN (SELECT cid FROM e.shared_files))"
    " + (SELECT COUNT(*) FROM temp.skip_album WHERE id IN (SELECT id FROM e.shared_albums))"
    " + (SELECT COUNT(*) FROM temp.skip_inv WHERE id IN (SELECT group_id FROM e.saved_invitations))"
    " + (SELECT COUNT(*) FROM temp.skip_block WHERE id IN (SELECT lower(hex(peer)) FROM e.chat_blocked))"
    " + (SELECT COUNT(*) FROM temp.skip_link WHERE id IN (SELECT lower(hex(token)) FROM e.chat_links))";

// Tells how an account state key becomes a skip row: the text after `prefix` is the id, or a pair
// of ids, for `table`.
struct SkipRoute {
  std::string_view prefix;
  std::string_view table;
  bool pair;  // the rest is cut at its first "/" into two ids
};

// No prefix here is the start of another, so at most one route fits a key and their order does not
// matter. A key with some other prefix, such as "chat/", adds no skip row.
constexpr SkipRoute kSkipRoutes[] = {
    {"grp/", "skip_coll", false},    {"vault/file/", "skip_piece", false}, {"vault/album/", "skip_album", false},
    {"vault/member/", "skip_member", true}, {"inv/", "skip_inv", false}, {"block/", "skip_block", false},
    {"lnk/", "skip_link", false},    {"msgdel/", "skip_msg", true},
};

Result<void> insert_skip(Connection& connection, std::string_view key) {
  // The shortest prefix, "grp/", has four characters, so a shorter key cannot match a route.
  if (key.size() < 4) return {};
  for (const auto& route : kSkipRoutes) {
    if (!key.starts_with(route.prefix)) continue;
    const std::string_view rest = key.substr(route.prefix.size());
    if (!route.pair) {
      // A table name cannot be a bound parameter, so it is joined into the text from the constant
      // list, while the id, which is data, is bound.
      auto inserted =
          execute_sql(connection, "INSERT OR IGNORE INTO temp." + std::string(route.table) + " (id) VALUES (?1)", rest);
      if (!inserted) return tl::unexpected(inserted.error());
      return {};
    }
    // "msgdel/g1/m7" gives g = "g1" and id = "m7". The cut is at the first slash, so any later
    // slash stays in the second id; without a slash the key names no pair and is passed over.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string sql = route.table == "skip_msg" ? "INSERT OR IGNORE INTO temp.skip_msg (g, id) VALUES (?1, ?2)"
                                                      : "INSERT OR IGNORE INTO temp.skip_member (cid, album) VALUES (?1, ?2)";
    auto inserted = execute_sql(connection, sql, rest.substr(0, slash), rest.substr(slash + 1));
    if (!inserted) return tl::unexpected(inserted.error());
    return {};
  }
  return {};
}

// Asks the predicate about each row of the existing account's state; the state in "e" has no say
// in what is skipped. The keys are gathered first and turned into skip rows once the read is over.
Result<std::set<std::string>> marked_keys(Connection& connection, const SkipPredicate& skip) {
  std::set<std::string> marked;
  auto read = for_each_row_as<std::string, std::int64_t, Bytes>(
      connection, "SELECT key, deleted, value FROM main.acct_state",
      [&](std::string key, std::int64_t deleted, const Bytes& value) -> Result<void> {
        if (skip(key, deleted != 0, value)) marked.insert(std::move(key));
        return {};
      });
  if (!read) return tl::unexpected(read.error());
  return marked;
}

// Gives the WHERE text for one table of "e", whose rows go by the alias t. "1" takes all rows and
// leaves duplicates to INSERT OR IGNORE; no value means the table is not merged at all.
std::optional<std::string> merge_condition(const std::string& table, const TableTreatment& treatment) {
  switch (treatment.kind) {
    case TableKind::ByConversation:
      // Messages are held back at two levels: all those of a skipped group, and single ones by the
      // pair of group and id. With ("g1", "m7") in skip_msg, the other messages of g1 still come
      // in.
      if (table == "messages" && treatment.column == "group_id") {
        return "group_id NOT IN (SELECT id FROM temp.skip_coll)\n                     "
               "AND NOT EXISTS (SELECT 1 FROM temp.skip_msg s WHERE s.g = t.group_id AND s.id = t.id)";
      }
      return quote_name(treatment.column) + " NOT IN (SELECT id FROM temp.skip_coll)";
    case TableKind::VaultFiles: return "cid NOT IN (SELECT id FROM temp.skip_piece)";
    case TableKind::VaultAlbums: return "id NOT IN (SELECT id FROM temp.skip_album)";
    // A link between file and album passes three tests: its own removal, that of its file and that
    // of its album. Otherwise a link could arrive whose file or album was held back.
    case TableKind::VaultAlbumFiles:
      return "NOT EXISTS (SELECT 1 FROM temp.skip_member s WHERE s.cid = t.cid AND s.album = t.album_id)\n"
             "                     AND cid NOT IN (SELECT id FROM temp.skip_piece) AND album_id NOT IN (SELECT id FROM "
             "temp.skip_album)";
    case TableKind::SavedInvitations: return "group_id NOT IN (SELECT id FROM temp.skip_inv)";
    case TableKind::BlockedPeers: return "lower(hex(peer)) NOT IN (SELECT id FROM temp.skip_block)";
    case TableKind::ChatLinks: return "lower(hex(token)) NOT IN (SELECT id FROM temp.skip_link)";
    case TableKind::Config:
      // The lengths 5, 8 and 9 are those of the prefixes. Keys such as 'acct:account' stay as the
      // existing folder has them; other settings come in where the folder has no such key.
      return "substr(key, 1, 5) != 'acct:' AND substr(key, 1, 8) != 'restore:' AND substr(key, 1, 9) != 'identity:'";
    case TableKind::ChatRequests:
    case TableKind::ByMedia:
    case TableKind::Shared: return "1";
    default: return std::nullopt;
  }
}

// Column 1 of table_info is the column's name. For a table that does not exist SQLite returns no
// rows, so the list is empty rather than an error.
Result<std::vector<std::string>> column_names(Connection& connection, std::string_view schema, const std::string& table) {
  auto statement = connection.prepare_uncached("PRAGMA " + quote_name(schema) + ".table_info(" + quote_name(table) + ")");
  if (!statement) return tl::unexpected(statement.error());
  return statement->query_rows([](const Statement& row) { return row.column_text(1); });
}

/// The tables of `schema`.
Result<std::set<std::string>> table_set(Connection& connection, std::string_view schema) {
  auto tables = list_tables(connection, schema);
  if (!tables) return tl::unexpected(tables.error());
  return std::set<std::string>(tables->begin(), tables->end());
}

/// The columns of an incoming table, and those of them that the existing one also has.
struct TableColumns {
  std::vector<std::string> incoming;
  std::vector<std::string> common;
};

// The common columns keep the order of the incoming table. With (id, body, extra) in "e" and
// (body, id) in "main", the result is id, body.
Result<TableColumns> table_columns(Connection& connection, const std::string& table) {
  auto incoming = column_names(connection, "e", table);
  if (!incoming) return tl::unexpected(incoming.error());
  auto existing = column_names(connection, "main", table);
  if (!existing) return tl::unexpected(existing.error());
  const std::set<std::string> present(existing->begin(), existing->end());
  TableColumns columns{std::move(*incoming), {}};
  for (const auto& column : columns.incoming) {
    if (present.contains(column)) columns.common.push_back(column);
  }
  return columns;
}

/// Whether the extracted database "e" has a table or a column that "main" lacks: an earlier
/// version wrote "main".
Result<bool> lacks_extracted_columns(Connection& connection) {
  auto present = table_set(connection, "main");
  if (!present) return tl::unexpected(present.error());
  auto incoming = list_tables(connection, "e");
  if (!incoming) return tl::unexpected(incoming.error());
  for (const auto& table : *incoming) {
    // SQLite creates its internal tables, such as sqlite_sequence, as they are needed, so their
    // absence says nothing about the schema's age.
    if (table.starts_with("sqlite_")) continue;
    if (!present->contains(table)) return true;
    auto columns = table_columns(connection, table);
    if (!columns) return tl::unexpected(columns.error());
    // The common list is a subset of the incoming one, so a smaller size means at least one column
    // is missing in "main". Columns that only "main" has do not matter.
    if (columns->common.size() < columns->incoming.size()) return true;
  }
  return false;
}

// Goes through the tables of "e" and fails on a name required_table_kind rejects. Tables without a
// condition, absent from "main" or without a shared column are passed over.
Result<void> merge_tables(Connection& connection, MergeOutcome& outcome) {
  auto present = table_set(connection, "main");
  if (!present) return tl::unexpected(present.error());
  auto incoming = list_tables(connection, "e");
  if (!incoming) return tl::unexpected(incoming.error());
  for (const auto& table : *incoming) {
    const auto treatment = required_table_kind(table);
    if (!treatment) return tl::unexpected(treatment.error());
    const auto condition = merge_condition(table, *treatment);
    if (!condition || !present->contains(table)) continue;
    auto shared = table_columns(connection, table);
    if (!shared) return tl::unexpected(shared.error());
    if (shared->common.empty()) continue;
    std::string columns;
    for (const auto& column : shared->common) columns += (columns.empty() ? "" : ", ") + quote_name(column);
    // The same column list stands on both sides, so a different column order in the two files
    // cannot mix values up. Columns only "main" has take their defaults. A row that collides with
    // a unique key is left out without an error, which is how existing rows win.
    const std::string sql = "INSERT OR IGNORE INTO main." + quote_name(table) + " (" + columns + ") SELECT " + columns +
                            " FROM e." + quote_name(table) + " t WHERE " + *condition;
    if (auto added = connection.exec(sql); !added) return fail_with("uniendo " + table, added.error());
    // Ignored rows are not counted, and a table that gained nothing is not listed; added_messages
    // relies on that.
    if (const auto rows = connection.changes(); rows > 0) {
      outcome.tables.emplace_back(table, static_cast<std::uint64_t>(rows));
    }
  }
  return {};
}

// Marks, skip tables, rows and the statistics mark are handled in one transaction, so the merged
// rows and the removal of the mark belong together.
Result<MergeOutcome> merge_inside(Connection& connection, const SkipPredicate& skip) {
  return in_transaction(connection, TransactionKind::Deferred, [&](Connection& writer) -> Result<MergeOutcome> {
    auto marked = marked_keys(writer, skip);
    if (!marked) return tl::unexpected(marked.error());
    if (auto made = writer.exec(kCreateSkips); !made) return tl::unexpected(made.error());
    for (const auto& key : *marked) {
      if (auto inserted = insert_skip(writer, key); !inserted) return tl::unexpected(inserted.error());
    }
    MergeOutcome outcome;
    auto skipped = query_int(writer, kSkippedCount);
    if (!skipped) return tl::unexpected(skipped.error());
    outcome.skipped = *skipped < 1 ? 0 : static_cast<std::uint64_t>(*skipped);
    // These messages join skip_msg beside the "msgdel/" ones, so the single condition on messages
    // covers both sources. This must come before merge_tables.
    auto absent = execute_sql(writer,
                              "INSERT OR IGNORE INTO temp.skip_msg (g, id) SELECT group_id, id FROM "
                              "main.hist_known_absent WHERE reason = ?1",
                              kDeletedMessageReason);
    if (!absent) return tl::unexpected(absent.error());
    if (auto merged = merge_tables(writer, outcome); !merged) return tl::unexpected(merged.error());
    if (added_messages(outcome)) {
      // The group statistics are rebuilt at the next start once their mark is gone.
      if (auto reset = writer.exec("DELETE FROM main.config WHERE key = 'group_stats:initialized'"); !reset) {
        return tl::unexpected(reset.error());
      }
    }
    if (auto dropped = writer.exec(kDropSkips); !dropped) return tl::unexpected(dropped.error());
    return outcome;
  });
}

}  // namespace

// Being listed is enough, since merge_tables lists a table only when it gained rows.
bool added_messages(const MergeOutcome& outcome) {
  for (const auto& [table, rows] : outcome.tables) {
    if (table == "messages") return true;
  }
  return false;
}

// Any deleted entry counts, whatever its key; insert_skip later drops those it has no route for. A
// live "grp/" entry is judged by its value, a live "msgdel/" entry by its key alone, and a live
// "vault/file/x" is no marker.
bool is_skip_marker(std::string_view key, bool deleted, ByteView value) {
  if (deleted) return true;
  if (key.size() <= 3) return false;
  if (key.starts_with("grp/")) return is_left_group_record(value);
  return key.size() > 6 && key.starts_with("msgdel/");
}

Result<MergeOutcome> merge_account_copy(const std::filesystem::path& existing, const std::filesystem::path& extracted,
                                        const std::filesystem::path& target, const SkipPredicate& skip) {
  auto opened = open_database_to_build(target, existing);
  if (!opened) return tl::unexpected(opened.error());
  if (auto attached = attach_read_only(**opened, extracted, "e"); !attached) return tl::unexpected(attached.error());
  auto behind = lacks_extracted_columns(**opened);
  if (!behind) return tl::unexpected(behind.error());
  if (*behind) {
    // Rows go only where the target has their table and column. The store's own opening, which
    // the prepared folder gets next anyway, brings the copy to the schema this program writes
    // first, its migrations filling what they fill for the folder's own rows (a folder of an
    // earlier network is emptied now, before the rows join, rather than after with them).
    opened->reset();
    if (auto upgraded = open_store(target.parent_path()); !upgraded) {
      return fail_with("la copia de " + existing.string() + " no se abre", upgraded.error());
    }
    // Opened without `existing` this time, so work goes on with the upgraded file.
    opened = open_to_build(target);
    if (!opened) return tl::unexpected(opened.error());
    if (auto attached = attach_read_only(**opened, extracted, "e"); !attached) return tl::unexpected(attached.error());
  }
  Connection& connection = **opened;
  auto outcome = merge_inside(connection, skip);
  if (!outcome) return outcome;
  // SQLite refuses DETACH inside a transaction, so this has to wait until merge_inside has ended
  // its own.
  if (auto detached = connection.exec("DETACH DATABASE e;"); !detached) return tl::unexpected(detached.error());
  if (auto sealed = seal_built_database(connection, "la unión no pasa la comprobación de integridad: "); !sealed) {
    return tl::unexpected(sealed.error());
  }
  return outcome;
}

}  // namespace corvetail::core
