/*
 * Links files to albums and answers membership questions from those links. add_file_to_album takes
 * the writer lock once and makes the file's shared_files row before the link, taking name, type
 * and size from a message when it can; add_file_album_link writes the link alone. The two query
 * functions use read connections, so they take no writer lock here.
 */
#include "core/store/file_albums.hpp"

#include <spdlog/spdlog.h>

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

struct MessageMedia {
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;
};

// The name, type and size a message gives the file; the content id as the name when no message
// carries it or the lookup fails (the failure is not the caller's concern).
MessageMedia media_of_any_message(Connection& writer, std::string_view cid) {
  // There is no ORDER BY, so when several messages carry the file under different names, which one
  // supplies them is not defined.
  auto found = query_optional(
      writer, "SELECT media_filename, media_type, media_size FROM messages WHERE media_cid = ?1 LIMIT 1",
      [](const Statement& row) -> Result<MessageMedia> {
        MessageMedia media;
        return RequiredColumns(row).text(0, media.filename).text(1, media.mime_type).integer(2, media.size).finish(media);
      },
      cid);
  if (found && *found) return **found;
  return MessageMedia{std::string(cid), "", 0};
}

Result<void> ensure_vault_row(Connection& writer, std::string_view cid) {
  // A failed lookup counts as absent: the insert below is then tried, and its OR IGNORE leaves a
  // row that is there after all as it was.
  auto present = query_optional(writer, "SELECT 1 FROM shared_files WHERE cid = ?1",
                                [](const Statement& row) { return row.column_int(0); }, cid);
  if (present && *present) return {};
  const auto media = media_of_any_message(writer, cid);
  // album_id is left empty; the link is a row of its own in shared_file_albums. media_ts is the
  // newest message's timestamp: messages at 100 and 300 give 300, and none gives 0.
  auto inserted = execute_sql(writer,
                              "INSERT OR IGNORE INTO shared_files (cid, filename, mime_type, size, added_at, album_id, "
                              "media_ts) VALUES (?1, ?2, ?3, ?4, ?5, '', IFNULL((SELECT MAX(timestamp) FROM messages "
                              "WHERE media_cid = ?1), 0))",
                              cid, media.filename, media.mime_type, media.size, store_now_seconds());
  if (!inserted) return tl::unexpected(inserted.error());
  spdlog::info("[DB] add_file_to_album: created shared_files entry for message media cid={}", utf8_prefix(cid, 16));
  return {};
}

}  // namespace

Result<void> add_file_to_album(SqliteStore& store, std::string_view cid, std::string_view album_id) {
  if (album_id.empty()) return {};
  auto writer = store.lock_writer();
  // If this fails no link is written; the link insert runs under the same hold of the lock.
  if (auto row = ensure_vault_row(*writer, cid); !row) return row;
  auto linked = execute_sql(*writer, "INSERT OR IGNORE INTO shared_file_albums (cid, album_id, added_at) VALUES (?1, ?2, ?3)",
                            cid, album_id, store_now_seconds());
  if (!linked) return tl::unexpected(linked.error());
  spdlog::info("[DB] add_file_to_album: cid={} album={}", utf8_prefix(cid, 16), utf8_prefix(album_id, 16));
  return {};
}

Result<void> add_file_album_link(SqliteStore& store, std::string_view cid, std::string_view album_id) {
  // Unlike add_file_to_album, an empty cid is turned away too, before the lock is taken.
  if (cid.empty() || album_id.empty()) return {};
  auto writer = store.lock_writer();
  auto linked = execute_sql(*writer, "INSERT OR IGNORE INTO shared_file_albums (cid, album_id, added_at) VALUES (?1, ?2, ?3)",
                            cid, album_id, store_now_seconds());
  if (!linked) return tl::unexpected(linked.error());
  return {};
}

Result<std::vector<std::string>> list_file_albums(SqliteStore& store, std::string_view cid) {
  auto reader = store.acquire_read_connection();
  auto statement = prepare_bound(*reader, "SELECT album_id FROM shared_file_albums WHERE cid = ?1", cid);
  if (!statement) return tl::unexpected(statement.error());
  std::vector<std::string> albums;
  while (true) {
    // A step error discards the albums gathered so far, while a row whose text cannot be read
    // drops only itself.
    auto has_row = statement->step();
    if (!has_row) return tl::unexpected(has_row.error());
    if (!*has_row) return albums;
    if (auto album = utf8_text(*statement, 0)) albums.push_back(std::move(*album));
  }
}

Result<bool> is_file_in_album(SqliteStore& store, std::string_view cid, std::string_view album_id) {
  auto reader = store.acquire_read_connection();
  auto count = query_int(*reader, "SELECT COUNT(*) FROM shared_file_albums WHERE cid = ?1 AND album_id = ?2", cid, album_id);
  if (!count) return tl::unexpected(count.error());
  return *count > 0;
}

}  // namespace corvetail::core
