#include "core/store/group_media_objects.hpp"

#include <algorithm>

#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

struct PieceRow {
  std::string cid;
  std::string thumb_cid;
  std::string init_cid;
  std::string segments;
};

void add_once(std::vector<std::string>& list, std::string cid) {
  if (cid.empty() || std::find(list.begin(), list.end(), cid) != list.end()) return;
  list.push_back(std::move(cid));
}

}  // namespace

Result<std::vector<GroupMediaObject>> list_group_media_objects(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  auto rows = query_list(
      *reader,
      "SELECT media_cid, thumb_cid, hls_init_cid, hls_segment_cids FROM messages WHERE group_id = ?1 "
      "AND media_cid != '' ORDER BY media_cid, timestamp, id",
      [](const Statement& row) -> Result<PieceRow> {
        PieceRow out;
        return RequiredColumns(row)
            .text(0, out.cid)
            .text(1, out.thumb_cid)
            .text(2, out.init_cid)
            .text(3, out.segments)
            .finish(std::move(out));
      },
      group_id);
  if (!rows) return tl::unexpected(rows.error());
  std::vector<GroupMediaObject> objects;
  for (auto& row : *rows) {
    if (objects.empty() || objects.back().cid != row.cid) objects.push_back(GroupMediaObject{row.cid, {}, {}});
    auto& object = objects.back();
    if (object.thumb_cid.empty()) object.thumb_cid = std::move(row.thumb_cid);
    add_once(object.pieces, std::move(row.init_cid));
    for (auto& segment : split_cid_list(row.segments)) add_once(object.pieces, std::move(segment));
  }
  return objects;
}

Result<std::set<std::string>> list_own_media_cids(SqliteStore& store, ByteView own_sender) {
  auto reader = store.acquire_read_connection();
  auto cids = query_list(
      *reader,
      "SELECT media_cid FROM messages WHERE sender_peer_id = ?1 AND media_cid != '' "
      "UNION SELECT cid FROM shared_files WHERE is_own_media = 1 AND cid != ''",
      [](const Statement& row) { return utf8_text(row, 0); }, own_sender);
  if (!cids) return tl::unexpected(cids.error());
  return std::set<std::string>(std::make_move_iterator(cids->begin()), std::make_move_iterator(cids->end()));
}

}  // namespace corvetail::core
