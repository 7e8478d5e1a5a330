/*
 * Reads and writes album rows, their parent links and their file memberships in SQLite. Most
 * writes go through one helper that holds the writer lock for a single statement, while
 * delete_album keeps it across two. Reads borrow a connection for one query and return plain
 * values, so results are snapshots that a later write can outdate. Row readers address columns by
 * position, which ties each of them to the column order of its SELECT.
 */
#include "core/store/albums.hpp"

#include <spdlog/spdlog.h>

#include <deque>
#include <map>
#include <set>

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

// Arguments bind in order to ?1, ?2 and so on. The changed-row count is discarded, so a rename or
// parent update for an unknown id succeeds without changing anything; callers that need to know
// must look the album up.
template <class... Args>
Result<void> write(SqliteStore& store, std::string_view sql, const Args&... args) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, sql, args...);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// The indexes 0 to 10 follow the SELECT in get_album. A column added or moved there must be added
// or moved here too, or values land in the wrong fields.
Result<AlbumRow> read_album_row(const Statement& row) {
  AlbumRow album;
  return RequiredColumns(row)
      .text(0, album.id)
      .text(1, album.name)
      .integer(2, album.created_at)
      .text(3, album.parent_id)
      .text(4, album.live_kind)
      .text(5, album.live_pubkey)
      .text(6, album.live_d)
      .integer(7, album.live_ver)
      .text(8, album.live_cid)
      .integer(9, album.live_ts)
      .text(10, album.live_origin_group)
      .finish(album);
}

}  // namespace

// REPLACE removes the old row and inserts a new one, so columns not named here fall back to their
// defaults and the creation time becomes now. Use upsert_album_with_parent where the live fields
// or the album's age must survive.
Result<void> create_album(SqliteStore& store, std::string_view id, std::string_view name) {
  return write(store, "INSERT OR REPLACE INTO shared_albums (id, name, created_at) VALUES (?1, ?2, ?3)", id, name,
               store_now_seconds());
}

// The conflict branch leaves out `created_at`, so an album created at 100 and written again at 200
// keeps 100, and with it its place in the lists sorted by creation time.
Result<void> upsert_album_with_parent(SqliteStore& store, std::string_view id, std::string_view name,
                                      std::string_view parent_id) {
  return write(store,
               "INSERT INTO shared_albums (id, name, created_at, parent_id) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(id) DO "
               "UPDATE SET name = excluded.name, parent_id = excluded.parent_id",
               id, name, store_now_seconds(), parent_id);
}

// The column list, the placeholders ?1 to ?11 and the arguments share one order and must change
// together. A new column also needs its own assignment in the conflict branch, otherwise it is
// stored for new albums but not updated on existing ones.
Result<void> insert_album_full(SqliteStore& store, const AlbumRow& row) {
  return write(store,
               "INSERT INTO shared_albums (id, name, created_at, parent_id, live_kind, live_pubkey, live_d, live_ver, "
               "live_cid, live_ts, live_origin_group) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON "
               "CONFLICT(id) DO UPDATE SET name = excluded.name, parent_id = excluded.parent_id, live_kind = "
               "excluded.live_kind, live_pubkey = excluded.live_pubkey, live_d = excluded.live_d, live_ver = "
               "excluded.live_ver, live_cid = excluded.live_cid, live_ts = excluded.live_ts, live_origin_group = "
               "excluded.live_origin_group",
               row.id, row.name, row.created_at, row.parent_id, row.live_kind, row.live_pubkey, row.live_d, row.live_ver,
               row.live_cid, row.live_ts, row.live_origin_group);
}

Result<void> rename_album(SqliteStore& store, std::string_view id, std::string_view name) {
  return write(store, "UPDATE shared_albums SET name = ?2 WHERE id = ?1", id, name);
}

// Stores the link without looking at either album. move_album is the call that applies the tree's
// rules.
Result<void> update_album_parent(SqliteStore& store, std::string_view id, std::string_view parent_id) {
  return write(store, "UPDATE shared_albums SET parent_id = ?2 WHERE id = ?1", id, parent_id);
}

// Three answers must be kept apart: an error for a failed query, an empty optional for no row, and
// an optional holding '' for a top-level album.
Result<std::optional<std::string>> get_album_parent(SqliteStore& store, std::string_view id) {
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, "SELECT parent_id FROM shared_albums WHERE id = ?1",
                        [](const Statement& row) { return utf8_text(row, 0); }, id);
}

Result<std::optional<AlbumRow>> get_album(SqliteStore& store, std::string_view id) {
  auto reader = store.acquire_read_connection();
  return query_optional(*reader,
                        "SELECT id, name, created_at, parent_id, live_kind, live_pubkey, live_d, live_ver, live_cid, "
                        "live_ts, live_origin_group FROM shared_albums WHERE id = ?1",
                        read_album_row, id);
}

// Creation time is the only sort key and is stamped in seconds, so the order of albums made within
// the same second is not fixed.
Result<std::vector<AlbumListEntry>> list_albums(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT id, name, created_at, parent_id FROM shared_albums ORDER BY created_at DESC",
                    [](const Statement& row) -> Result<AlbumListEntry> {
                      AlbumListEntry album;
                      return RequiredColumns(row)
                          .text(0, album.id)
                          .text(1, album.name)
                          .integer(2, album.created_at)
                          .text(3, album.parent_id)
                          .finish(album);
                    });
}

// Passing '' lists the top-level albums, since that is the value their parent column holds.
Result<std::vector<std::pair<std::string, std::string>>> list_child_albums(SqliteStore& store, std::string_view parent_id) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader, "SELECT id, name FROM shared_albums WHERE parent_id = ?1 ORDER BY created_at ASC",
      [](const Statement& row) -> Result<std::pair<std::string, std::string>> {
        std::pair<std::string, std::string> child;
        return RequiredColumns(row).text(0, child.first).text(1, child.second).finish(child);
      },
      parent_id);
}

// A breadth-first walk. With B and C under A, D under B, and A itself under D, starting at A
// yields B, C, D; the link from D back to A is refused because the root is in the visited set from
// the start.
Result<std::vector<std::string>> list_album_tree(SqliteStore& store, std::string_view root_id) {
  Result<std::vector<std::pair<std::string, std::string>>> links;
  {
    // The inner block gives the read connection back before the in-memory walk begins.
    auto reader = store.acquire_read_connection();
    links = query_list(*reader, "SELECT id, parent_id FROM shared_albums",
                       [](const Statement& row) -> Result<std::pair<std::string, std::string>> {
                         std::pair<std::string, std::string> link;
                         return RequiredColumns(row).text(0, link.first).text(1, link.second).finish(link);
                       });
  }
  if (!links) return tl::unexpected(links.error());
  std::map<std::string, std::vector<std::string>, std::less<>> children;
  // Groups ids by parent, including '' for the top level, so a root of '' reaches everything
  // connected to the top level.
  for (auto& [id, parent] : *links) children[parent].push_back(id);

  // The visited set, not a depth limit, ends the walk: parent links may loop.
  std::set<std::string, std::less<>> visited{std::string(root_id)};
  std::deque<std::string> queue{std::string(root_id)};
  std::vector<std::string> below;
  while (!queue.empty()) {
    // The lookup must come before the pop, which destroys the string it uses. The iterator points
    // into the map, so it stays valid afterwards.
    const auto found = children.find(queue.front());
    queue.pop_front();
    if (found == children.end()) continue;
    for (const auto& child : found->second) {
      // Ids are marked when queued, not when taken out, so none can wait in the queue twice.
      if (!visited.insert(child).second) continue;
      below.push_back(child);
      queue.push_back(child);
    }
  }
  return below;
}

// Both statements run under one hold of the writer lock. Memberships go first and an error returns
// at once, so the album row is not deleted while its memberships remain.
Result<void> delete_album(SqliteStore& store, std::string_view id) {
  auto writer = store.lock_writer();
  for (auto sql : {"DELETE FROM shared_file_albums WHERE album_id = ?1", "DELETE FROM shared_albums WHERE id = ?1"}) {
    if (auto done = execute_sql(*writer, sql, id); !done) return tl::unexpected(done.error());
  }
  return {};
}

// The inner join leaves out memberships whose cid has no row in shared_files. Sorting uses the
// vault's `added_at`, not the time the file was put in this album.
Result<std::vector<AlbumFileRow>> list_album_files(SqliteStore& store, std::string_view album_id) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader,
      "SELECT sf.cid, sf.filename, sf.mime_type, sf.size, sf.added_at FROM shared_file_albums sfa JOIN shared_files sf "
      "ON sf.cid = sfa.cid WHERE sfa.album_id = ?1 ORDER BY sf.added_at DESC",
      [](const Statement& row) -> Result<AlbumFileRow> {
        AlbumFileRow file;
        return RequiredColumns(row)
            .text(0, file.cid)
            .text(1, file.filename)
            .text(2, file.mime_type)
            .integer(3, file.size)
            .integer(4, file.added_at)
            .finish(file);
      },
      album_id);
}

Result<void> remove_file_from_album(SqliteStore& store, std::string_view cid, std::string_view album_id) {
  if (auto done = write(store, "DELETE FROM shared_file_albums WHERE cid = ?1 AND album_id = ?2", cid, album_id); !done) {
    return done;
  }
  // Reached whenever the statement succeeds, even if the file was not in the album and no row was
  // deleted.
  spdlog::info("[DB] remove_file_from_album: cid={} album={}", utf8_prefix(cid, 16), album_id);
  return {};
}

}  // namespace corvetail::core
