/*
 * Collects the media ids named by stored messages into one flat list. The query keeps only rows
 * with at least one non-empty id column, a row reader turns each of them into a short vector, and
 * the public function moves these vectors end to end, so the references of one message stay
 * together in the query's time order.
 */
#include "core/store/message_media_refs.hpp"

#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

using RefRow = std::vector<MessageMediaRef>;

// Columns 0 to 4 are text and column 5 is the sender blob; the SELECT order and the names bound to
// `texts` must change together. A row with a main file, no thumbnail, an init piece and two
// segments gives four references, each with its own copy of the sender.
Result<RefRow> refs_of_row(const Statement& row) {
  std::string texts[5];
  for (int column = 0; column < 5; ++column) {
    auto text = row.column_text(column);
    if (!text) return tl::unexpected(text.error());
    texts[column] = std::move(*text);
  }
  auto sender = row.column_blob(5);
  if (!sender) return tl::unexpected(sender.error());
  const auto& [media, media_type, thumb, init, segments] = texts;
  RefRow refs;
  const auto add = [&](const std::string& cid, std::string mime) {
    if (!cid.empty()) refs.push_back({cid, std::move(mime), *sender});
  };
  add(media, media_type.empty() ? "application/octet-stream" : media_type);
  add(thumb, "image/jpeg");
  add(init, "video/mp4");
  for (const auto& segment : split_cid_list(segments)) add(segment, "video/mp4");
  return refs;
}

}  // namespace

Result<std::vector<MessageMediaRef>> list_message_media_refs(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  auto rows = query_list(*reader,
                         "SELECT media_cid, media_type, thumb_cid, hls_init_cid, hls_segment_cids, sender_peer_id "
                         "FROM messages WHERE media_cid != '' OR thumb_cid != '' OR hls_init_cid != '' "
                         "OR hls_segment_cids != '' ORDER BY timestamp, group_id, id",
                         refs_of_row);
  if (!rows) return tl::unexpected(rows.error());
  std::vector<MessageMediaRef> refs;
  for (auto& row : *rows) refs.insert(refs.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
  return refs;
}

}  // namespace corvetail::core
