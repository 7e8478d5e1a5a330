/*
 * Keeps the vault's file rows and the album memberships that hang on them. Adding and upserting
 * both end in one row per content id, but differ in what an existing row gives up: the first only
 * fills an empty origin, the second overwrites it. Moving a file to a new id is the one operation
 * here wrapped in a transaction, because it copies, links and deletes across several tables. The
 * other writes run statement by statement under the writer lock.
 */
#include "core/store/vault_files.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {
namespace {

// Drops the row count, so a statement that changed no rows still counts as success.
Result<void> done_or_error(const Result<std::int64_t>& changed) {
  if (!changed) return tl::unexpected(changed.error());
  return {};
}

}  // namespace

// The old id comes first, so all new ids of one file share a prefix: "a" moved to "b" gives
// "vault-resealed:a:b".
std::string resealed_marker_key(std::string_view old_cid, std::string_view new_cid) {
  return "vault-resealed:" + std::string(old_cid) + ":" + std::string(new_cid);
}

Result<void> add_shared_file(SqliteStore& store, std::string_view cid, std::string_view filename,
                             std::string_view mime_type, std::int64_t size, std::string_view origin_group_id,
                             bool is_own_media) {
  auto writer = store.lock_writer();
  // The changed-row count tells the cases apart: 1 means the row is new and complete, 0 sends the
  // call on to the refresh below. A new row takes its media_ts from the latest message carrying
  // the file, or 0 when there is none.
  auto inserted = execute_sql(*writer,
                              "INSERT OR IGNORE INTO shared_files (cid, filename, mime_type, size, added_at, album_id, "
                              "origin_group_id, is_own_media, media_ts) VALUES (?1, ?2, ?3, ?4, ?5, '', ?6, ?7, "
                              "IFNULL((SELECT MAX(timestamp) FROM messages WHERE media_cid = ?1), 0))",
                              cid, filename, mime_type, size, store_now_seconds(), origin_group_id,
                              static_cast<std::int64_t>(is_own_media ? 1 : 0));
  if (!inserted) return tl::unexpected(inserted.error());
  if (*inserted > 0) return {};
  auto refreshed = execute_sql(*writer, "UPDATE shared_files SET filename = ?2, mime_type = ?3, size = ?4 WHERE cid = ?1",
                               cid, filename, mime_type, size);
  if (!refreshed) return tl::unexpected(refreshed.error());
  if (origin_group_id.empty()) return {};
  // An origin, once known, is never replaced nor cleared.
  return done_or_error(execute_sql(
      *writer, "UPDATE shared_files SET origin_group_id = ?2 WHERE cid = ?1 AND origin_group_id = ''", cid,
      origin_group_id));
}

Result<void> add_own_shared_file(SqliteStore& store, std::string_view cid, std::string_view filename,
                                 std::string_view mime_type, std::int64_t size) {
  // For a file already recorded, the empty origin leaves the stored one alone and the own flag has
  // no effect, since the refresh does not write it.
  return add_shared_file(store, cid, filename, mime_type, size, "", true);
}

Result<void> upsert_shared_file(SqliteStore& store, const SharedFileRow& row) {
  auto writer = store.lock_writer();
  // INSERT OR REPLACE would delete the old row and lose the columns that the conflict branch
  // leaves out.
  return done_or_error(execute_sql(
      *writer,
      "INSERT INTO shared_files (cid, filename, mime_type, size, added_at, album_id, origin_group_id, is_own_media, "
      "media_ts) VALUES (?1, ?2, ?3, ?4, ?5, '', ?6, ?7, ?8) ON CONFLICT(cid) DO UPDATE SET filename = excluded.filename, "
      "mime_type = excluded.mime_type, size = excluded.size, origin_group_id = excluded.origin_group_id, "
      "is_own_media = excluded.is_own_media",
      row.cid, row.filename, row.mime_type, row.size, row.added_at, row.origin_group_id,
      static_cast<std::int64_t>(row.is_own_media ? 1 : 0), row.media_ts));
}

Result<std::optional<SharedFileRow>> get_shared_file(SqliteStore& store, std::string_view cid) {
  auto reader = store.acquire_read_connection();
  // The column numbers below follow the order of this SELECT list, so the two must change
  // together.
  return query_optional(
      *reader,
      "SELECT cid, filename, mime_type, size, added_at, origin_group_id, is_own_media, media_ts FROM shared_files "
      "WHERE cid = ?1",
      [](const Statement& row) -> Result<SharedFileRow> {
        SharedFileRow file;
        return RequiredColumns(row)
            .text(0, file.cid)
            .text(1, file.filename)
            .text(2, file.mime_type)
            .integer(3, file.size)
            .integer(4, file.added_at)
            .text(5, file.origin_group_id)
            .flag(6, file.is_own_media)
            .integer(7, file.media_ts)
            .finish(file);
      },
      cid);
}

namespace {

// The move itself, on the writer inside its transaction; absent when the file must keep its id.
Result<std::optional<std::vector<std::string>>> move_file_row(Connection& writer, std::string_view old_cid,
                                                              std::string_view new_cid, std::int64_t new_size) {
  using Moved = std::optional<std::vector<std::string>>;
  auto carried = query_int(writer, "SELECT COUNT(*) FROM messages WHERE media_cid = ?1", old_cid);
  if (!carried) return tl::unexpected(carried.error());
  auto rows = query_int(writer, "SELECT COUNT(*) FROM shared_files WHERE cid = ?1", old_cid);
  if (!rows) return tl::unexpected(rows.error());
  // These checks come before any write. Equal ids must stop here: the copy would be ignored as a
  // duplicate, and the deletes would then remove the only row.
  if (*carried > 0 || *rows == 0 || old_cid == new_cid) return Moved{};

  std::vector<std::string> albums;
  auto listed = prepare_bound(writer, "SELECT album_id FROM shared_file_albums WHERE cid = ?1", old_cid);
  if (!listed) return tl::unexpected(listed.error());
  while (true) {
    auto has_row = listed->step();
    if (!has_row) return tl::unexpected(has_row.error());
    if (!*has_row) break;
    if (auto album = utf8_text(*listed, 0)) albums.push_back(std::move(*album));
  }
  // Only the id and the size are new; the other values come from the old row. If the new id
  // already has a row, that row stays as it is, its size included.
  auto copied = execute_sql(writer,
                            "INSERT OR IGNORE INTO shared_files (cid, filename, mime_type, size, added_at, album_id, "
                            "origin_group_id, is_own_media, media_ts) SELECT ?2, filename, mime_type, ?3, added_at, '', "
                            "origin_group_id, is_own_media, media_ts FROM shared_files WHERE cid = ?1",
                            old_cid, new_cid, new_size);
  if (!copied) return tl::unexpected(copied.error());
  for (const auto& album : albums) {
    // The membership's time is looked up under the old id, so this has to run before the deletes;
    // afterwards the lookup would find nothing and store 0.
    auto linked = execute_sql(writer,
                              "INSERT OR IGNORE INTO shared_file_albums (cid, album_id, added_at) VALUES (?1, ?2, "
                              "IFNULL((SELECT added_at FROM shared_file_albums WHERE cid = ?3 AND album_id = ?2), 0))",
                              new_cid, album, old_cid);
    if (!linked) return tl::unexpected(linked.error());
  }
  for (auto sql : {"DELETE FROM shared_file_albums WHERE cid = ?1", "DELETE FROM media_hls WHERE media_cid = ?1",
                   "DELETE FROM shared_files WHERE cid = ?1"}) {
    if (auto removed = execute_sql(writer, sql, old_cid); !removed) return tl::unexpected(removed.error());
  }
  // The key alone carries the information; the value stays empty.
  auto marked = execute_sql(writer, "INSERT OR REPLACE INTO config (key, value) VALUES (?1, '')",
                            resealed_marker_key(old_cid, new_cid));
  if (!marked) return tl::unexpected(marked.error());
  // A file in no album yields a present but empty list, which callers must tell apart from the
  // absent result.
  return Moved{std::move(albums)};
}

}  // namespace

Result<std::optional<std::vector<std::string>>> rekey_shared_file(SqliteStore& store, std::string_view old_cid,
                                                                  std::string_view new_cid, std::int64_t new_size) {
  auto writer = store.lock_writer();
  // Declared after the writer, the transaction is destroyed first, so a rollback on an early
  // return runs while the writer is still held.
  auto tx = Transaction::begin(*writer, TransactionKind::Deferred);
  if (!tx) return tl::unexpected(tx.error());
  auto moved = move_file_row(*writer, old_cid, new_cid, new_size);
  if (!moved) return moved;  // the guard rolls back
  // The absent result passes here too and commits a transaction that wrote nothing.
  if (auto committed = tx->commit(); !committed) return tl::unexpected(committed.error());
  return moved;
}

Result<void> delete_shared_file_rows(SqliteStore& store, std::string_view cid) {
  auto writer = store.lock_writer();
  // There is no transaction, but deleting rows that are already gone succeeds, so a call that
  // failed midway can be repeated to finish the rest.
  for (auto sql : {"DELETE FROM shared_files WHERE cid = ?1", "DELETE FROM shared_file_albums WHERE cid = ?1",
                   "DELETE FROM media_index WHERE cid = ?1"}) {
    if (auto removed = execute_sql(*writer, sql, cid); !removed) return tl::unexpected(removed.error());
  }
  return {};
}

Result<void> unmark_own_media_in_foreign_albums(SqliteStore& store) {
  auto writer = store.lock_writer();
  // One followed album is enough to clear the flag, even if the file is also in other albums. Rows
  // already at 0 are filtered out, so a repeated call updates nothing and fires no row triggers.
  return done_or_error(execute_sql(
      *writer,
      "UPDATE shared_files SET is_own_media = 0 WHERE is_own_media = 1 AND cid IN (SELECT sfa.cid FROM "
      "shared_file_albums sfa JOIN shared_albums sa ON sa.id = sfa.album_id WHERE sa.live_kind = 'foreign')"));
}

}  // namespace corvetail::core
