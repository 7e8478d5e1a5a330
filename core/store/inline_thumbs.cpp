/*
 * Answers lookups for lists of content ids with one SQL placeholder per id, and fills in missing
 * inline bytes. Both list lookups return early on an empty list, before they take a connection.
 * Previews need two statements over the same ids on one read connection, messages first and vault
 * files second, and the two results are joined in memory.
 */
#include "core/store/inline_thumbs.hpp"

#include "core/store/id_list_statements.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::map<std::string, Bytes>> get_inline_thumbs(SqliteStore& store, const std::vector<std::string>& thumb_cids) {
  std::map<std::string, Bytes> found;
  if (thumb_cids.empty()) return found;
  auto reader = store.acquire_read_connection();
  // Many messages can name one thumbnail; GROUP BY reduces them to one row per cid. The length
  // filter runs before the grouping, so whichever message supplies the bytes has some.
  auto statement = prepare_with_ids(*reader,
                                    "SELECT thumb_cid, thumb_data FROM messages WHERE thumb_cid IN (" +
                                        plain_placeholders(thumb_cids.size()) +
                                        ") AND length(thumb_data) > 0 GROUP BY thumb_cid",
                                    thumb_cids);
  if (!statement) return tl::unexpected(statement.error());
  auto rows = statement->query_rows([](const Statement& row) -> Result<std::pair<std::string, Bytes>> {
    std::pair<std::string, Bytes> entry;
    return RequiredColumns(row).text(0, entry.first).blob(1, entry.second).finish(std::move(entry));
  });
  if (!rows) return tl::unexpected(rows.error());
  for (auto& [cid, bytes] : *rows) found.emplace(std::move(cid), std::move(bytes));
  return found;
}

Result<std::uint64_t> fill_message_thumb(SqliteStore& store, std::string_view thumb_cid, ByteView bytes) {
  auto writer = store.lock_writer();
  // The length condition leaves bytes that are already there untouched: if four messages name the
  // thumbnail and one holds it, 3 rows change, and a second call with the same non-empty bytes
  // changes 0.
  auto changed = execute_sql(*writer, "UPDATE messages SET thumb_data = ?2 WHERE thumb_cid = ?1 AND length(thumb_data) = 0",
                             thumb_cid, bytes);
  if (!changed) return tl::unexpected(changed.error());
  return static_cast<std::uint64_t>(*changed);
}

Result<std::vector<MediaPreview>> get_media_previews(SqliteStore& store, const std::vector<std::string>& media_cids) {
  if (media_cids.empty()) return std::vector<MediaPreview>{};
  const std::string list = plain_placeholders(media_cids.size());
  auto reader = store.acquire_read_connection();
  // SQLite takes the bare columns of a single-MAX aggregate from the row holding the maximum:
  // the newest message's thumbnail and sender.
  auto newest = prepare_with_ids(*reader,
                                 "SELECT media_cid, MAX(timestamp), thumb_cid, thumb_data, sender_peer_id FROM messages "
                                 "WHERE media_cid IN (" + list + ") GROUP BY media_cid",
                                 media_cids);
  if (!newest) return tl::unexpected(newest.error());
  // Column 1, the MAX(timestamp), is skipped on purpose: it is selected only to make the other
  // columns come from the newest row.
  auto previews = newest->query_rows([](const Statement& row) -> Result<MediaPreview> {
    MediaPreview preview;
    return RequiredColumns(row)
        .text(0, preview.media_cid)
        .text(2, preview.thumb_cid)
        .blob(3, preview.thumb_data)
        .blob(4, preview.sender_peer_id)
        .finish(std::move(preview));
  });
  if (!previews) return tl::unexpected(previews.error());
  // The placeholder list is reused because both statements bind the same ids from parameter 1 on.
  // Files without a thumbnail are filtered out here, so each match in the map below is a usable
  // cid.
  auto vault = prepare_with_ids(*reader, "SELECT cid, thumb_cid FROM shared_files WHERE thumb_cid != '' AND cid IN (" + list + ")",
                                media_cids);
  if (!vault) return tl::unexpected(vault.error());
  auto vault_thumbs = vault->query_rows([](const Statement& row) -> Result<std::pair<std::string, std::string>> {
    std::pair<std::string, std::string> entry;
    return RequiredColumns(row).text(0, entry.first).text(1, entry.second).finish(std::move(entry));
  });
  if (!vault_thumbs) return tl::unexpected(vault_thumbs.error());
  const std::map<std::string, std::string> by_cid(vault_thumbs->begin(), vault_thumbs->end());
  for (auto& preview : *previews) {
    // A cid named by the message wins over the vault's. Only `thumb_cid` is filled in;
    // `thumb_data` stays as the message had it.
    if (!preview.thumb_cid.empty()) continue;
    if (auto found = by_cid.find(preview.media_cid); found != by_cid.end()) preview.thumb_cid = found->second;
  }
  return previews;
}

}  // namespace corvetail::core
