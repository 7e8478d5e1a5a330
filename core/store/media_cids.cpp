#include "core/store/media_cids.hpp"

#include <unordered_set>

#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::vector<std::string>> list_all_media_cids(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader,
                    "SELECT cid FROM shared_files WHERE cid != '' "
                    "UNION SELECT media_cid FROM messages WHERE media_cid != '' ORDER BY 1",
                    [](const Statement& row) { return row.column_text(0); });
}

Result<std::vector<std::string>> private_chat_media_cids(SqliteStore& store, const std::vector<std::string>& cids) {
  auto reader = store.acquire_read_connection();
  std::unordered_set<std::string> in_chats;
  auto read = query_list(
      *reader,
      "SELECT m.media_cid, m.thumb_cid, m.hls_init_cid, m.hls_segment_cids FROM messages m "
      "JOIN direct_chats d ON d.chat_id = m.group_id "
      "WHERE m.media_cid != '' OR m.thumb_cid != '' OR m.hls_init_cid != ''",
      [&](const Statement& row) -> Result<bool> {
        for (int column = 0; column < 3; ++column) in_chats.insert(row.column_text(column).value_or(""));
        for (auto& segment : split_stored_list(row.column_text(3).value_or(""))) in_chats.insert(std::move(segment));
        return true;
      });
  if (!read) return tl::unexpected(read.error());
  in_chats.erase("");
  std::vector<std::string> out;
  for (const auto& cid : cids) {
    if (in_chats.contains(cid)) out.push_back(cid);
  }
  return out;
}

}  // namespace corvetail::core
