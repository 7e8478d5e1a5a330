/*
 * Maintains the table from content id to relative file path, and reads it together with the custom
 * media folder. put_media_path normalises separators before storing, while rewrite_media_paths
 * still matches both kinds. Single lookups keep "no row" apart from "read failed";
 * list_media_paths gives back what it could read.
 */
#include "core/store/media_index.hpp"

#include <algorithm>

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<void> put_media_path(SqliteStore& store, std::string_view cid, std::string_view relative_path) {
  // Works on a copy because the view is read-only: "videos\a.mp4" is stored as "videos/a.mp4".
  std::string path(relative_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  auto writer = store.lock_writer();
  auto done =
      execute_sql(*writer, "INSERT OR REPLACE INTO media_index (cid, relative_path) VALUES (?1, ?2)", cid, path);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::optional<std::string>> get_media_path(SqliteStore& store, std::string_view cid) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader, "SELECT relative_path FROM media_index WHERE cid = ?1",
      [](const Statement& row) { return row.column_text(0); }, cid);
}

// One statement sees one state of the database, so the folder and the path belong to the same
// moment.
Result<MediaPlace> get_media_place(SqliteStore& store, std::string_view cid) {
  auto reader = store.acquire_read_connection();
  // Two scalar subqueries: the one row always comes, with NULL for what is not set.
  auto place = query_optional(
      *reader,
      "SELECT (SELECT value FROM config WHERE key = 'media:custom_path'), "
      "(SELECT relative_path FROM media_index WHERE cid = ?1)",
      [](const Statement& row) -> Result<MediaPlace> {
        // Three outcomes are kept apart: a read error ends the lookup, NULL becomes an absent
        // value, and text is passed on even when it is empty.
        auto custom = row.column_opt_text(0);
        if (!custom) return tl::unexpected(custom.error());
        auto relative = row.column_opt_text(1);
        if (!relative) return tl::unexpected(relative.error());
        return MediaPlace{std::move(*custom), std::move(*relative)};
      },
      cid);
  if (!place) return tl::unexpected(place.error());
  return place->value_or(MediaPlace{});
}

Result<void> delete_media_path(SqliteStore& store, std::string_view cid) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM media_index WHERE cid = ?1", cid);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::vector<std::pair<std::string, std::string>>> list_media_paths(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  auto statement = reader->prepare("SELECT cid, relative_path FROM media_index");
  if (!statement) return tl::unexpected(statement.error());
  std::vector<std::pair<std::string, std::string>> rows;
  for (;;) {
    auto has_row = statement->step();
    // The end of the rows and a failed step share this exit, so a shortened list looks the same as
    // a complete one to the caller.
    if (!has_row || !*has_row) return rows;
    auto cid = statement->column_text(0);
    auto path = statement->column_text(1);
    if (cid && path) rows.emplace_back(std::move(*cid), std::move(*path));
  }
}

Result<std::uint64_t> rewrite_media_paths(SqliteStore& store, std::string_view old_folder,
                                          std::string_view new_folder) {
  // Exact prefix comparison (substr and "=" under the binary collation), so neither case nor
  // the pattern characters of LIKE can select a row of another folder; only the first
  // component changes, so a same-named folder deeper in a path keeps its name.
  if (old_folder.empty()) return 0;
  auto writer = store.lock_writer();
  // With "img" moved to "pics", the first 4 characters of "img/a/b.png" are "img/", which matches,
  // and the rest from position 5 is "a/b.png", giving "pics/a/b.png". "images/x" starts with
  // "imag" and is left alone. char(92) is the backslash, so "img\a" becomes "pics/a".
  auto changed = execute_sql(*writer,
                             "UPDATE media_index SET relative_path = ?2 || '/' || substr(relative_path, length(?1) + 2) "
                             "WHERE substr(relative_path, 1, length(?1) + 1) IN (?1 || '/', ?1 || char(92))",
                             old_folder, new_folder);
  if (!changed) return tl::unexpected(changed.error());
  return static_cast<std::uint64_t>(*changed);
}

}  // namespace corvetail::core
