/*
 * Reads and writes the live columns of `shared_albums`. The setters are UPDATEs by album id that
 * go through one helper, so they never create an album, and an id without a row changes nothing
 * without being an error to SQLite. The reads of a full state share one column list and one reader
 * function, which must agree on order. The address lookup and the list of own albums select just
 * the columns they return.
 */
#include "core/store/live_album_state.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// The order here is the order in which `read_live` counts its columns; a column added, dropped or
// moved in one has to change in the other too.
constexpr std::string_view kLiveColumns =
    "live_kind, live_pubkey, live_d, live_ver, live_cid, live_ts, live_origin_group";

// `first` is the index of `live_kind` in the row, so the same reader serves queries that put other
// columns in front: `live_ver` is column 3 when `first` is 0 and column 4 when an id comes first.
// It returns the reader it was given, so that the caller can end the chain with `finish`.
RequiredColumns& read_live(RequiredColumns& columns, int first, AlbumLiveState& state) {
  return columns.text(first, state.live_kind)
      .text(first + 1, state.live_pubkey)
      .text(first + 2, state.live_d)
      .integer(first + 3, state.live_ver)
      .text(first + 4, state.live_cid)
      .integer(first + 5, state.live_ts)
      .text(first + 6, state.live_origin_group);
}

// The arguments are bound in the order given, the first as ?1, so each caller lists them by
// parameter number and not by their place in the SQL. The writer is held until the statement is
// done.
template <class... Args>
Result<void> write_live_state(SqliteStore& store, std::string_view sql, const Args&... args) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, sql, args...);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace

Result<std::optional<AlbumLiveState>> get_album_live_state(SqliteStore& store, std::string_view album_id) {
  auto reader = store.acquire_read_connection();
  // The outer result carries a database or read error, the optional inside it a missing album, so
  // a caller has to test both.
  return query_optional(
      *reader, "SELECT " + std::string(kLiveColumns) + " FROM shared_albums WHERE id = ?1",
      [](const Statement& row) -> Result<AlbumLiveState> {
        AlbumLiveState state;
        RequiredColumns columns(row);
        return read_live(columns, 0, state).finish(state);
      },
      album_id);
}

Result<void> set_album_live_state(SqliteStore& store, std::string_view album_id, std::string_view kind,
                                  std::string_view pubkey, std::string_view d, std::int64_t version,
                                  std::string_view cid, std::int64_t ts) {
  // The version is stored as given, with no comparison to the one in the row. `live_origin_group`
  // is not named here, which is why it survives; `set_album_live_origin_group` writes it on its
  // own.
  return write_live_state(store,
               "UPDATE shared_albums SET live_kind = ?2, live_pubkey = ?3, live_d = ?4, live_ver = ?5, live_cid = ?6, "
               "live_ts = ?7 WHERE id = ?1",
               album_id, kind, pubkey, d, version, cid, ts);
}

Result<void> update_live_album_version(SqliteStore& store, std::string_view album_id, std::int64_t version,
                                       std::string_view cid, std::int64_t ts) {
  // The test on `live_kind` keeps a plain album from getting a version without an address. For
  // such an album the statement matches no row, which SQLite does not report as an error, so
  // success here does not prove that a version was stored.
  return write_live_state(store,
               "UPDATE shared_albums SET live_ver = ?2, live_cid = ?3, live_ts = ?4 WHERE id = ?1 AND live_kind != ''",
               album_id, version, cid, ts);
}

Result<void> set_album_live_origin_group(SqliteStore& store, std::string_view album_id, std::string_view group_id) {
  return write_live_state(store, "UPDATE shared_albums SET live_origin_group = ?2 WHERE id = ?1", album_id, group_id);
}

Result<std::optional<std::string>> find_live_album(SqliteStore& store, std::string_view pubkey, std::string_view d) {
  // An empty half makes no address, so the answer is given before a connection is taken.
  if (pubkey.empty() || d.empty()) return std::optional<std::string>{};
  auto reader = store.acquire_read_connection();
  // Should two live albums carry the same address, LIMIT 1 without an ORDER BY leaves open which
  // of them is returned.
  return query_optional(
      *reader, "SELECT id FROM shared_albums WHERE live_pubkey = ?1 AND live_d = ?2 AND live_kind != '' LIMIT 1",
      [](const Statement& row) { return utf8_text(row, 0); }, pubkey, d);
}

Result<std::unordered_map<std::string, AlbumLiveState>> list_live_albums(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  // The id takes column 0, so the live columns start at 1, the offset passed to `read_live` below.
  auto rows = query_list(*reader, "SELECT id, " + std::string(kLiveColumns) + " FROM shared_albums WHERE live_kind != ''",
                         [](const Statement& row) -> Result<std::pair<std::string, AlbumLiveState>> {
                           std::pair<std::string, AlbumLiveState> entry;
                           RequiredColumns columns(row);
                           columns.text(0, entry.first);
                           return read_live(columns, 1, entry.second).finish(entry);
                         });
  if (!rows) return tl::unexpected(rows.error());
  std::unordered_map<std::string, AlbumLiveState> live;
  for (auto& [id, state] : *rows) live.emplace(std::move(id), std::move(state));
  return live;
}

Result<std::vector<std::pair<std::string, std::string>>> list_own_live_albums(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  auto statement = reader->prepare("SELECT id, live_cid FROM shared_albums WHERE live_kind = 'own' AND live_cid != ''");
  if (!statement) return tl::unexpected(statement.error());
  std::vector<std::pair<std::string, std::string>> albums;
  // The rows are stepped by hand because a failed step and the end of the rows are handled alike:
  // both return what was gathered. Only a failed prepare is passed on as an error.
  while (true) {
    auto has_row = statement->step();
    if (!has_row || !*has_row) return albums;
    // A fresh pair for each row, so that a row whose second column fails leaves nothing behind for
    // the next one.
    std::pair<std::string, std::string> album;
    if (RequiredColumns(*statement).text(0, album.first).text(1, album.second).outcome()) albums.push_back(std::move(album));
  }
}

}  // namespace corvetail::core
