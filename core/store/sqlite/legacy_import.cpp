/*
 * Copies the trees of a legacy store into SQLite tables once, then moves the old files aside. All
 * rows and the `_schema_version` setting that marks the import as done go in through one
 * transaction, so a copy that fails to commit leaves no marker and the next call starts over. An
 * entry that cannot be read, decoded or inserted is dropped on its own, while a store that cannot
 * be opened or a failed transaction is returned to the caller.
 */
#include "core/store/sqlite/legacy_import.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "core/records/chat_message.hpp"
#include "core/records/group.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {

namespace {

// The `replace` handler matters: with the default one, `dump` throws on text that is not valid
// UTF-8, which would end the import over one bad tag. An empty list gives `[]`.
std::string json_list(const std::vector<std::string>& items) {
  return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Two layers are told apart here: an absent value ends the loop, while an error inside a present
// value does not, so one bad entry does not hide those after it.
template <class Each>
void for_each_entry(LegacyTree& tree, Each&& each) {
  while (auto entry = tree.next()) {
    if (*entry) each(**entry);  // an entry that cannot be read is skipped
  }
}

// Inserts whose failure loses only their own item.
template <class... Args>
void insert_row(Connection& writer, std::string_view sql, const Args&... args) {
  auto stmt = writer.prepare(sql);
  if (!stmt || !stmt->bind_all(args...)) return;
  (void)stmt->execute();
}

// A missing tree is no error and leaves the table as it was. The entry's key is not used: the
// row's id comes from the decoded value.
void copy_group_tree(Connection& writer, LegacyDatabase& db, std::string_view tree_name, std::string_view sql) {
  auto tree = db.open_tree(as_bytes(tree_name));
  if (!tree) return;
  for_each_entry(**tree, [&](const LegacyEntry& entry) {
    auto group = decode_group(entry.value);
    if (!group) return;
    // This order must match ?1 to ?10 in `kGroupColumns`.
    insert_row(writer, sql, group->id, group->name, group->description, group->avatar_cid, group->creator_peer_id,
               group->created_at, json_list(group->topic_ids), json_list(group->tags),
               static_cast<std::int64_t>(group->member_count), group->creator_name);
  });
  spdlog::info("Migrated {} tree", tree_name);
}

void copy_message_trees(Connection& writer, LegacyDatabase& db) {
  for (const auto& raw_name : db.tree_names()) {
    auto name = utf8_lossy(raw_name);
    if (!name.starts_with("msg:")) continue;
    // Opened by the raw bytes, since the lossy text may differ from the stored name; that text
    // serves only for the prefix test and the log.
    auto tree = db.open_tree(raw_name);
    if (!tree) continue;
    for_each_entry(**tree, [&](const LegacyEntry& entry) {
      auto m = decode_chat_message(entry.value);
      if (!m) return;
      insert_row(writer,
                 "INSERT OR REPLACE INTO messages (id, group_id, sender_peer_id, sender_name, timestamp, text, "
                 "reply_to_id, media_cid, media_type, media_filename, media_size, media_width, media_height) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                 m->id, m->group_id, m->sender_peer_id, m->sender_name, m->timestamp, m->text, m->reply_to_id,
                 m->media_cid, m->media_type, m->media_filename, m->media_size,
                 static_cast<std::int64_t>(m->media_width), static_cast<std::int64_t>(m->media_height));
    });
    spdlog::info("Migrated message tree: {}", name);
  }
}

void copy_text_tree(Connection& writer, LegacyTree& tree, std::string_view sql) {
  for_each_entry(tree, [&](const LegacyEntry& entry) {
    insert_row(writer, sql, utf8_lossy(entry.key), utf8_lossy(entry.value));
  });
}

// Finds the tree by name and hands it to the overload above, which also serves the default tree,
// as that one is not opened by name.
void copy_text_tree(Connection& writer, LegacyDatabase& db, std::string_view tree_name, std::string_view sql) {
  auto tree = db.open_tree(as_bytes(tree_name));
  if (!tree) return;
  copy_text_tree(writer, **tree, sql);
  spdlog::info("Migrated {} tree", tree_name);
}

constexpr std::string_view kGroupColumns =
    " (id, name, description, avatar_cid, creator_peer_id, created_at, topic_ids, tags, member_count, creator_name) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

Result<void> copy_all(Connection& writer, LegacyDatabase& db) {
  return in_transaction(writer, TransactionKind::Deferred, [&db](Connection& c) -> Result<void> {
    copy_group_tree(c, db, "groups", std::string("INSERT OR REPLACE INTO groups") + std::string(kGroupColumns));
    copy_message_trees(c, db);
    copy_group_tree(c, db, "directory", std::string("INSERT OR REPLACE INTO directory") + std::string(kGroupColumns));
    copy_text_tree(c, db, "peers", "INSERT OR REPLACE INTO peers (peer_id, addrs_json) VALUES (?1, ?2)");
    copy_text_tree(c, db, "media_index", "INSERT OR REPLACE INTO media_index (cid, relative_path) VALUES (?1, ?2)");
    // The pointer returned by `default_tree` is a temporary that lives until this statement ends,
    // long enough for the whole copy.
    copy_text_tree(c, *db.default_tree(), "INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)");
    spdlog::info("Migrated config (default tree)");
    // Written after the config rows so that it replaces any `_schema_version` the default tree
    // carried. Its result decides whether the transaction commits.
    return c.exec("INSERT OR REPLACE INTO config (key, value) VALUES ('_schema_version', '1')");
  });
}

// Only the presence of the row counts, not its value. A failing query is an error rather than "not
// imported", so the caller stops instead of copying over existing rows.
Result<bool> already_imported(SqliteStore& store) {
  auto writer = store.lock_writer();
  auto stmt = writer->prepare("SELECT value FROM config WHERE key = '_schema_version'");
  if (!stmt) return tl::unexpected(stmt.error());
  auto found = stmt->step();
  if (!found) return tl::unexpected(found.error());
  return *found;
}

void move_legacy_files(const std::filesystem::path& folder) {
  const auto backup = legacy_backup_folder(folder);
  std::error_code error;
  // An existing backup is never mixed with new files: nothing is moved and the legacy files stay
  // where they are.
  if (std::filesystem::exists(backup, error)) return;
  std::filesystem::create_directories(backup, error);
  if (error) {
    spdlog::warn("[DB] No se pudo crear la carpeta de copia del almacén antiguo: {}", error.message());
    return;
  }
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename();
    // The prefix test keeps the SQLite database and the files named after it, such as its `-wal`
    // and `-shm`. The second test matters when the backup lies inside the folder, where it would
    // otherwise be moved into itself.
    if (name.string().starts_with(kDatabaseFileName) || it->path() == backup) continue;
    std::error_code ignored;
    // A file that cannot be renamed stays in place and the others still move.
    std::filesystem::rename(it->path(), backup / name, ignored);
  }
  spdlog::info("[DB] Datos del almacén antiguo copiados en {}", backup.string());
}

}  // namespace

// A trailing separator is dropped first: `data/store/` becomes `data/store` and gives
// `data/legacy-store-backup`. A bare `store` has no parent and gives `store/legacy-store-backup`.
std::filesystem::path legacy_backup_folder(const std::filesystem::path& folder) {
  auto clean = folder.has_filename() ? folder : folder.parent_path();
  auto parent = clean.parent_path();
  return (parent.empty() ? clean : parent) / kLegacyBackupFolderName;
}

Result<void> import_legacy_store(SqliteStore& store, const std::filesystem::path& folder, LegacyStoreReader& reader) {
  std::error_code error;
  if (!std::filesystem::exists(folder / kLegacyMarkerName, error)) return {};
  auto imported = already_imported(store);
  if (!imported) return tl::unexpected(imported.error());
  if (*imported) return {};

  spdlog::info("[DB] Migrando el almacén antiguo a SQLite");
  auto db = reader.open(folder);
  if (!db) return fail("No se pudo abrir el almacén antiguo para migrarlo: " + db.error().message);
  {
    // The block ends the writer's hold before the files are moved. A failed copy returns from
    // here, with the legacy files untouched for another try.
    auto writer = store.lock_writer();
    auto copied = copy_all(*writer, **db);
    if (!copied) return copied;
  }
  (*db)->close();
  // Must follow both the commit and the close. Problems while moving are not returned, because the
  // rows are already in SQLite and the marker prevents a second import.
  move_legacy_files(folder);
  spdlog::info("[DB] Migración a SQLite completada");
  return {};
}

Result<void> import_legacy_store(SqliteStore& store, const std::filesystem::path& folder) {
  LegacyStoreFileReader reader;
  return import_legacy_store(store, folder, reader);
}

}  // namespace corvetail::core
