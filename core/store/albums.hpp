#pragma once
// Album rows (`shared_albums`) and the tree they form through `parent_id` ('' at the top
// level). The store enforces none of the tree's rules and has no foreign keys: a parent may
// name a deleted album, and nothing here stops a cycle of parent links, so every walk keeps a
// visited set. Writes are plain statements on the two album tables so that the account-change
// and album-card triggers record them. Synchronous.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct AlbumRow {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  std::string parent_id;
  std::string live_kind;
  std::string live_pubkey;
  std::string live_d;
  std::int64_t live_ver = 0;
  std::string live_cid;
  std::int64_t live_ts = 0;
  std::string live_origin_group;
  bool operator==(const AlbumRow&) const = default;
};

struct AlbumListEntry {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  std::string parent_id;
  bool operator==(const AlbumListEntry&) const = default;
};

/// A vault file as an album lists it.
struct AlbumFileRow {
  std::string cid;
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;
  std::int64_t added_at = 0;
  bool operator==(const AlbumFileRow&) const = default;
};

/// Inserts the album created now; an existing row of that id is replaced whole (top level, not
/// live), its memberships stay.
Result<void> create_album(SqliteStore& store, std::string_view id, std::string_view name);
/// Inserts (id, name, now, parent); over an existing row only the name and parent change.
Result<void> upsert_album_with_parent(SqliteStore& store, std::string_view id, std::string_view name,
                                      std::string_view parent_id);
/// Inserts every column; over an existing row all but the id and `created_at` change.
Result<void> insert_album_full(SqliteStore& store, const AlbumRow& row);
Result<void> rename_album(SqliteStore& store, std::string_view id, std::string_view name);
Result<void> update_album_parent(SqliteStore& store, std::string_view id, std::string_view parent_id);
/// Absent when no such album; '' at the top level.
Result<std::optional<std::string>> get_album_parent(SqliteStore& store, std::string_view id);
Result<std::optional<AlbumRow>> get_album(SqliteStore& store, std::string_view id);
/// Newest created first.
Result<std::vector<AlbumListEntry>> list_albums(SqliteStore& store);
/// (id, name) of the direct children, oldest created first.
Result<std::vector<std::pair<std::string, std::string>>> list_child_albums(SqliteStore& store, std::string_view parent_id);
/// Every album below the root, level by level, each once (cycles included), without the root;
/// one read of the table, the walk in memory.
Result<std::vector<std::string>> list_album_tree(SqliteStore& store, std::string_view root_id);
/// The album's memberships, then its row. Child albums keep their parent; the files stay.
Result<void> delete_album(SqliteStore& store, std::string_view id);
/// The vault files directly in the album (not below it), newest vault entry first.
Result<std::vector<AlbumFileRow>> list_album_files(SqliteStore& store, std::string_view album_id);
/// Takes the file out of the album; the vault row stays.
Result<void> remove_file_from_album(SqliteStore& store, std::string_view cid, std::string_view album_id);

}  // namespace corvetail::core
