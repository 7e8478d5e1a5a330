/*
 * Builds one account's database out of a shared one. The default account starts from the source's
 * content and has rows deleted; any other account starts with a replayed schema and draws its rows
 * from the source, attached as "o". Both ways share the same steps: ids chosen by the
 * classification go into temporary selection tables, and one predicate per table tests rows
 * against them. The selection therefore names the rows to remove in the default account's copy and
 * the rows to bring in elsewhere. Pruning or filling runs in one transaction; detaching,
 * vacuuming, sealing and counting follow it in that order.
 */
#include "core/account_split/account_copy.hpp"

#include "core/account_split/read_only_access.hpp"
#include "core/account_split/split_db_utils.hpp"
#include "core/account_split/split_error.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// The selections live in the temp schema so that the target file never holds them and
// split_tables, which lists the tables of main, does not meet them. The BLOB keys matter: SQLite
// never finds a BLOB equal to a TEXT, so an id must be bound with the type of the column it is
// compared with.
constexpr std::string_view kCreateSelections =
    "CREATE TEMP TABLE sel_coll (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE sel_piece (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE sel_album (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE sel_member (cid TEXT NOT NULL, album TEXT NOT NULL, PRIMARY KEY (cid, album)) WITHOUT ROWID;"
    "CREATE TEMP TABLE sel_inv (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE sel_block (id BLOB PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE sel_link (id BLOB PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE sel_req (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE sel_cid (id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE sel_cfg (id TEXT PRIMARY KEY) WITHOUT ROWID;";

// Must name the same tables as kCreateSelections: a table missing here would outlive the
// transaction on this connection, and one too many would fail the whole batch.
constexpr std::string_view kDropSelections =
    "DROP TABLE temp.sel_coll; DROP TABLE temp.sel_piece; DROP TABLE temp.sel_album; DROP TABLE temp.sel_member;"
    "DROP TABLE temp.sel_inv; DROP TABLE temp.sel_block; DROP TABLE temp.sel_link; DROP TABLE temp.sel_req;"
    "DROP TABLE temp.sel_cid; DROP TABLE temp.sel_cfg;";

std::string replace_alias(std::string_view pattern, std::string_view alias) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Near the end substr gives fewer than three characters, which cannot match. With the alias
    // src, "{A}.cid" becomes "src.cid": the match adds 2 to i and the loop adds 1, passing the
    // three characters of the mark.
    if (pattern.substr(i, 3) == "{A}") {
      out += alias;
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

/// Runs `sql` once per id, bound as ?1 (and ?2 for pairs).
template <class Id>
Result<void> insert_each(Connection& connection, std::string_view sql, const std::vector<Id>& ids) {
  for (const auto& id : ids) {
    Result<std::int64_t> inserted;
    if constexpr (std::is_same_v<Id, std::pair<std::string, std::string>>) {
      inserted = execute_sql(connection, sql, id.first, id.second);
    } else {
      inserted = execute_sql(connection, sql, id);
    }
    // The first failure ends the run; ids inserted before it stay until the surrounding
    // transaction is settled.
    if (!inserted) return tl::unexpected(inserted.error());
  }
  return {};
}

Result<void> fill_selections(Connection& connection, const SplitClassification& split, std::size_t index) {
  // These seven selections have text ids and the same map type, so one loop serves them. Members
  // are pairs, and blocked peers and links go into BLOB keys, so they are inserted separately
  // below.
  const std::pair<std::string_view, const OwnerMap*> text_tables[] = {
      {"sel_coll", &split.conversations}, {"sel_piece", &split.vault_files}, {"sel_album", &split.vault_albums},
      {"sel_inv", &split.invitations},    {"sel_req", &split.chat_requests}, {"sel_cid", &split.media},
      {"sel_cfg", &split.config}};
  for (const auto& [table, map] : text_tables) {
    if (auto filled = fill_selection_table(connection, table, selected_ids(split, *map, index)); !filled) return filled;
  }
  if (auto filled = insert_each(connection, "INSERT OR IGNORE INTO temp.sel_member (cid, album) VALUES (?1, ?2)",
                                selected_ids(split, split.album_members, index));
      !filled) {
    return filled;
  }
  if (auto filled = insert_each(connection, "INSERT OR IGNORE INTO temp.sel_block (id) VALUES (?1)",
                                selected_ids(split, split.blocked_peers, index));
      !filled) {
    return filled;
  }
  return insert_each(connection, "INSERT OR IGNORE INTO temp.sel_link (id) VALUES (?1)",
                     selected_ids(split, split.chat_links, index));
}

Result<void> replay_schema(Connection& target, const std::filesystem::path& source) {
  auto connection = open_query_only(source);
  if (!connection) return tl::unexpected(connection.error());
  // The sort key is 0 for tables and 1 for indexes, so each index finds its table already made.
  // Rows without SQL are the indexes SQLite makes itself for UNIQUE and PRIMARY KEY, and names it
  // reserves cannot be created by hand. Triggers are not replayed.
  auto texts = query_list(**connection,
                          "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND type IN ('table', 'index') "
                          "AND name NOT LIKE 'sqlite_%' ORDER BY type = 'index', rowid",
                          [](const Statement& row) { return row.column_text(0); });
  if (!texts) return tl::unexpected(texts.error());
  for (const auto& sql : *texts) {
    if (auto made = target.exec(sql); !made) return fail_with("no se pudo rehacer el esquema: " + sql, made.error());
  }
  return {};
}

// Triggers would fire on the deletes that follow and could change rows the classification did not
// choose. The names are read into a list first, so no query is still walking the schema while it
// changes.
Result<void> drop_triggers(Connection& connection) {
  auto names = query_list(connection, "SELECT name FROM main.sqlite_master WHERE type='trigger'",
                          [](const Statement& row) { return row.column_text(0); });
  if (!names) return tl::unexpected(names.error());
  for (const auto& name : *names) {
    std::string doubled;
    // Inside a quoted identifier a double quote is written twice: a"b becomes "a""b".
    for (const char c : name) doubled += c == '"' ? std::string("\"\"") : std::string(1, c);
    if (auto dropped = connection.exec("DROP TRIGGER IF EXISTS main.\"" + doubled + "\""); !dropped) return dropped;
  }
  return {};
}

/// The statement that prunes (default account) or fills (other accounts) one table; nothing
/// when the table is left as it is.
std::optional<std::string> table_statement(const SplitClassification& split, std::size_t index,
                                           const std::string& table, const TableTreatment& treatment) {
  const bool is_default = index == split.default_account;
  const std::string name = quote_name(table);
  // SELECT * matches columns by position, which holds because the target's tables were made from
  // the source's own CREATE statements.
  const std::string fill = "INSERT INTO main." + name + " SELECT * FROM o." + name + " AS src WHERE ";
  if (is_default) {
    if (auto condition = selection_predicate(treatment, "main." + name)) {
      return "DELETE FROM main." + name + " WHERE " + *condition;
    }
    // Account state belongs to the copy of index 0, whichever account is the default. With three
    // accounts and default 1, copy 0 is filled with it, copy 1 empties it and copy 2 leaves it
    // empty.
    if (treatment.kind == TableKind::AccountState && index != 0) return "DELETE FROM main." + name;
    if (treatment.kind == TableKind::ForeignMarks) return "DELETE FROM main." + name + " WHERE account != ''";
    // The remaining kinds, shared tables among them, stay as they came with the source's content.
    return std::nullopt;
  }
  if (auto condition = selection_predicate(treatment, "src")) return fill + *condition;
  if (treatment.kind == TableKind::Shared) return fill + "1";
  if (treatment.kind == TableKind::AccountState && index == 0) return fill + "1";
  // No statement means an empty table here, since this copy began with the schema alone.
  return std::nullopt;
}

Result<void> split_tables(Connection& connection, const SplitClassification& split, std::size_t index) {
  auto tables = list_tables(connection, "main");
  if (!tables) return tl::unexpected(tables.error());
  for (const auto& table : *tables) {
    const auto treatment = required_table_kind(table);
    // A table without a known treatment stops the copy, so a newly added table has to be
    // classified before a split can succeed.
    if (!treatment) return tl::unexpected(treatment.error());
    const auto sql = table_statement(split, index, table, *treatment);
    if (!sql) continue;
    if (auto done = connection.exec(*sql); !done) return fail_with("separando " + table, done.error());
  }
  if (index == 0) return {};
  // This comes after the loop because filling config may bring in such keys from the source. Copy
  // 0 has returned already and keeps the ones it has. Comparing the first five characters is
  // exact, while LIKE would ignore case.
  if (auto removed = connection.exec("DELETE FROM main.config WHERE substr(key, 1, 5) = 'acct:'"); !removed) {
    return removed;
  }
  auto written = execute_sql(connection, "INSERT OR REPLACE INTO main.config (key, value) VALUES ('acct:account', ?1)",
                             split.accounts[index]);
  if (!written) return tl::unexpected(written.error());
  return {};
}

Result<void> prune_or_fill(Connection& connection, const SplitClassification& split, std::size_t index) {
  // The order is binding: triggers go before any row changes, and the selections must be full
  // before a predicate reads them, since an empty one would delete or copy nothing. A single
  // transaction also spares a commit for each inserted id.
  return in_transaction(connection, TransactionKind::Deferred, [&](Connection& writer) -> Result<void> {
    if (auto dropped = drop_triggers(writer); !dropped) return dropped;
    if (auto made = writer.exec(kCreateSelections); !made) return made;
    if (auto filled = fill_selections(writer, split, index); !filled) return filled;
    if (auto split_done = split_tables(writer, split, index); !split_done) return split_done;
    return writer.exec(kDropSelections);
  });
}

Result<void> vacuum_when_mostly_free(Connection& connection) {
  auto pages = query_int(connection, "PRAGMA page_count");
  if (!pages) return tl::unexpected(pages.error());
  auto free_pages = query_int(connection, "PRAGMA freelist_count");
  if (!free_pages) return tl::unexpected(free_pages.error());
  // Deleted rows leave free pages inside the file, and VACUUM rewrites all of it, so it runs when
  // more than half is free: of 1,000 pages, 501 free ones trigger it and 500 do not. SQLite
  // refuses VACUUM inside a transaction.
  if (*pages > 0 && 2 * *free_pages > *pages) return connection.exec("VACUUM;");
  return {};
}

Result<TableCounts> count_tables(Connection& connection) {
  auto tables = list_tables(connection, "main");
  if (!tables) return tl::unexpected(tables.error());
  TableCounts counts;
  for (const auto& table : *tables) {
    auto count = query_int(connection, "SELECT COUNT(*) FROM " + quote_name(table));
    if (!count) return tl::unexpected(count.error());
    counts.emplace_back(table, *count);
  }
  return counts;
}

}  // namespace

// The condition works only on a connection whose selection tables exist. Kinds not chosen by id
// give nothing, and the caller decides what happens to them.
std::optional<std::string> selection_predicate(const TableTreatment& table, std::string_view alias) {
  std::string pattern;
  switch (table.kind) {
    case TableKind::ByConversation:
      pattern = "{A}." + quote_name(table.column) + " IN (SELECT id FROM temp.sel_coll)";
      break;
    case TableKind::VaultFiles: pattern = "{A}.cid IN (SELECT id FROM temp.sel_piece)"; break;
    case TableKind::VaultAlbums: pattern = "{A}.id IN (SELECT id FROM temp.sel_album)"; break;
    case TableKind::VaultAlbumFiles:
      // The alias on the outer columns is essential: a bare cid would resolve to the selection's
      // own column, and the comparison would hold for every row.
      pattern = "EXISTS (SELECT 1 FROM temp.sel_member s WHERE s.cid = {A}.cid AND s.album = {A}.album_id)";
      break;
    case TableKind::SavedInvitations: pattern = "{A}.group_id IN (SELECT id FROM temp.sel_inv)"; break;
    case TableKind::BlockedPeers: pattern = "{A}.peer IN (SELECT id FROM temp.sel_block)"; break;
    case TableKind::ChatLinks: pattern = "{A}.token IN (SELECT id FROM temp.sel_link)"; break;
    case TableKind::ChatRequests: pattern = "{A}.chat_id IN (SELECT id FROM temp.sel_req)"; break;
    case TableKind::ByMedia: pattern = "{A}." + quote_name(table.column) + " IN (SELECT id FROM temp.sel_cid)"; break;
    case TableKind::Config: pattern = "{A}.key IN (SELECT id FROM temp.sel_cfg)"; break;
    default: return std::nullopt;
  }
  return replace_alias(pattern, alias);
}

// The table must already exist in the temp schema; repeated ids are ignored.
Result<void> fill_selection_table(Connection& connection, std::string_view table, const std::vector<std::string>& ids) {
  return insert_each(connection, "INSERT OR IGNORE INTO temp." + quote_name(table) + " (id) VALUES (?1)", ids);
}

Result<TableCounts> make_account_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                                      const SplitClassification& split, std::size_t index) {
  // Later steps read accounts[index] without a check of their own, so the range is settled before
  // the target is opened.
  if (index >= split.accounts.size()) return fail("cuenta " + std::to_string(index) + " fuera de la separación");
  const bool is_default = index == split.default_account;
  auto opened = open_database_to_build(target, is_default ? std::optional(source) : std::nullopt);
  if (!opened) return tl::unexpected(opened.error());
  Connection& connection = **opened;
  if (!is_default) {
    if (auto replayed = replay_schema(connection, source); !replayed) return tl::unexpected(replayed.error());
    if (auto attached = attach_read_only(connection, source, "o"); !attached) return tl::unexpected(attached.error());
  }
  if (auto done = prune_or_fill(connection, split, index); !done) return tl::unexpected(done.error());
  if (!is_default) {
    // Detaching waits until the transaction has ended, because SQLite will not detach a database
    // that an open transaction is reading.
    if (auto detached = connection.exec("DETACH DATABASE o;"); !detached) return tl::unexpected(detached.error());
  }
  if (auto vacuumed = vacuum_when_mostly_free(connection); !vacuumed) return tl::unexpected(vacuumed.error());
  if (auto sealed = seal_built_database(
          connection, "la copia de " + split.accounts[index] + " no pasa la comprobación de integridad: ");
      !sealed) {
    return tl::unexpected(sealed.error());
  }
  // Counted last, so the numbers describe the finished copy.
  return count_tables(connection);
}

}  // namespace corvetail::core
