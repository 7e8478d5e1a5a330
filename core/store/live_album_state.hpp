#pragma once
// The live state kept in an album's row: whether it is live ("own" published here, "foreign"
// followed from its author, '' not live), its address (author key and identifier) and the
// newest version known. An album is live exactly when `live_kind` is not ''. Synchronous.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct AlbumLiveState {
  std::string live_kind;
  std::string live_pubkey;
  std::string live_d;
  std::int64_t live_ver = 0;
  std::string live_cid;
  std::int64_t live_ts = 0;
  std::string live_origin_group;
  bool operator==(const AlbumLiveState&) const = default;
};

/// Absent only when no such album; a plain album gives `live_kind` ''.
Result<std::optional<AlbumLiveState>> get_album_live_state(SqliteStore& store, std::string_view album_id);
/// Sets kind, address and version; the origin group stays.
Result<void> set_album_live_state(SqliteStore& store, std::string_view album_id, std::string_view kind,
                                  std::string_view pubkey, std::string_view d, std::int64_t version,
                                  std::string_view cid, std::int64_t ts);
/// Records a version, only on a live album.
Result<void> update_live_album_version(SqliteStore& store, std::string_view album_id, std::int64_t version,
                                       std::string_view cid, std::int64_t ts);
Result<void> set_album_live_origin_group(SqliteStore& store, std::string_view album_id, std::string_view group_id);
/// The live album at that address; absent for an empty key or identifier.
Result<std::optional<std::string>> find_live_album(SqliteStore& store, std::string_view pubkey, std::string_view d);
Result<std::unordered_map<std::string, AlbumLiveState>> list_live_albums(SqliteStore& store);
/// (album id, manifest id) of own live albums with a published manifest; unreadable rows are
/// left out and a failing step ends the list with what was read.
Result<std::vector<std::pair<std::string, std::string>>> list_own_live_albums(SqliteStore& store);

}  // namespace corvetail::core
