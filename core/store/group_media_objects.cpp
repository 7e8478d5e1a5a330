/*
 * Folds message rows into one object per main file with its pieces. Both object lists select the
 * same piece columns, sort by main file and hand the rows to objects_of, which merges neighbours
 * and so depends on that sort. The set of the user's own media is read separately, straight from
 * messages and shared_files.
 */
#include "core/store/group_media_objects.hpp"

#include <algorithm>
#include <cstddef>

#include "core/store/id_list_statements.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// In a row of read_message_pieces the object's HLS pieces come after its main file and thumbnail.
constexpr std::ptrdiff_t kFirstVideoPiece = 2;

// The linear search keeps the pieces in the order first named, which a sorted set would lose.
// Empty ids, as of a message without that piece, are dropped.
void add_once(std::vector<std::string>& list, std::string cid) {
  if (cid.empty() || std::find(list.begin(), list.end(), cid) != list.end()) return;
  list.push_back(std::move(cid));
}

/// One object per main file of rows read with read_message_pieces, ordered by main file.
std::vector<GroupMediaObject> objects_of(std::vector<std::vector<std::string>> rows) {
  std::vector<GroupMediaObject> objects;
  for (auto& row : rows) {
    // Only the last object is compared: rows A, A, B give two objects, but A, B, A would give
    // three. The main file is copied from the front of the row, which must not be empty.
    if (objects.empty() || objects.back().cid != row.front()) objects.push_back(GroupMediaObject{row.front(), {}});
    auto& object = objects.back();
    // A row of main file, thumbnail, init, s1 adds init and s1. Each row needs at least two
    // entries, or the start would lie past its end.
    for (auto piece = row.begin() + kFirstVideoPiece; piece != row.end(); ++piece) {
      add_once(object.pieces, std::move(*piece));
    }
  }
  return objects;
}

}  // namespace

Result<std::vector<GroupMediaObject>> list_group_media_objects(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  auto rows = query_list(*reader,
                         "SELECT " + std::string(kMessagePieceColumns) +
                             " FROM messages WHERE group_id = ?1 AND media_cid != '' ORDER BY media_cid, timestamp, id",
                         read_message_pieces, group_id);
  if (!rows) return tl::unexpected(rows.error());
  return objects_of(std::move(*rows));
}

Result<std::vector<GroupMediaObject>> list_media_objects(SqliteStore& store, const std::vector<std::string>& media_cids) {
  // With no ids asked for, no connection is taken.
  if (media_cids.empty()) return std::vector<GroupMediaObject>{};
  auto reader = store.acquire_read_connection();
  // The statement needs as many placeholders as ids are bound. A repeated id does no harm, since
  // IN yields a matching row once.
  const auto sql = "SELECT " + std::string(kMessagePieceColumns) + " FROM messages WHERE media_cid IN (" +
                   plain_placeholders(media_cids.size()) + ") ORDER BY media_cid, timestamp, id";
  auto statement = prepare_with_ids(*reader, sql, media_cids);
  if (!statement) return tl::unexpected(statement.error());
  auto rows = statement->query_rows(read_message_pieces);
  if (!rows) return tl::unexpected(rows.error());
  return objects_of(std::move(*rows));
}

Result<std::set<std::string>> list_own_media_cids(SqliteStore& store, ByteView own_sender) {
  auto reader = store.acquire_read_connection();
  // UNION drops an id found in both halves. The sender limits the messages half alone; the vault
  // half goes by its is_own_media flag.
  auto cids = query_list(
      *reader,
      "SELECT media_cid FROM messages WHERE sender_peer_id = ?1 AND media_cid != '' "
      "UNION SELECT cid FROM shared_files WHERE is_own_media = 1 AND cid != ''",
      [](const Statement& row) { return utf8_text(row, 0); }, own_sender);
  if (!cids) return tl::unexpected(cids.error());
  return std::set<std::string>(std::make_move_iterator(cids->begin()), std::make_move_iterator(cids->end()));
}

}  // namespace corvetail::core
