/*
 * Answers bulk questions about the vault with fixed SQL, or with SQL whose only variable part is a
 * run of placeholders for the given ids. Each function takes a read connection, runs its query and
 * turns rows into values through a small reader whose column indexes must match that query's
 * SELECT. The lists of own media are built from shared conditions: own flag, origin, and whether a
 * row in media_keys exists.
 */
#include "core/store/vault_media_lists.hpp"

#include <algorithm>

#include "core/store/id_list_statements.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/vault_listing.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kIdChunk = 500;
// A macro because the alias has to be pasted between string literals at compile time. The outer
// parentheses keep the three ORs together when the text is combined with an AND.
#define CORVETAIL_MEDIA_FILTER(t) \
  "(" t ".mime_type LIKE 'image/%' OR " t ".mime_type LIKE 'video/%' OR " t ".mime_type LIKE 'audio/%')"

// Expects a SELECT of a text and then an integer, as both counts per origin and per album produce.
Result<std::pair<std::string, std::int64_t>> read_text_count(const Statement& row) {
  std::pair<std::string, std::int64_t> pair;
  return RequiredColumns(row).text(0, pair.first).integer(1, pair.second).finish(pair);
}

Result<std::pair<std::string, std::string>> read_list_text_pair(const Statement& row) {
  std::pair<std::string, std::string> pair;
  return RequiredColumns(row).text(0, pair.first).text(1, pair.second).finish(pair);
}

// Serves SELECTs of two and of three columns. Size is read only when a third column exists and
// otherwise keeps its default of 0.
Result<OwnMediaItem> read_own_item(const Statement& row) {
  OwnMediaItem item;
  auto read = RequiredColumns(row).text(0, item.cid).text(1, item.mime_type);
  if (row.column_count() > 2) read.integer(2, item.size);
  return read.finish(item);
}

}  // namespace

// The SQL gets one placeholder per id and the ids are bound, not pasted in. An id given twice
// still matches its row once, so the result can be shorter than the list and can't be paired with
// it by position.
Result<std::vector<VaultFileBrief>> get_shared_files_by_cids(SqliteStore& store, const std::vector<std::string>& cids) {
  if (cids.empty()) return std::vector<VaultFileBrief>{};
  auto reader = store.acquire_read_connection();
  auto statement = prepare_with_ids(
      *reader, "SELECT cid, filename, mime_type, size FROM shared_files WHERE cid IN (" + plain_placeholders(cids.size()) + ")",
      cids);
  if (!statement) return tl::unexpected(statement.error());
  return statement->query_rows([](const Statement& row) -> Result<VaultFileBrief> {
    VaultFileBrief file;
    return RequiredColumns(row).text(0, file.cid).text(1, file.filename).text(2, file.mime_type).integer(3, file.size).finish(file);
  });
}

// An id missing from the map has either no vault row or a row with an empty thumb_cid; the result
// doesn't tell which.
Result<std::map<std::string, std::string>> get_vault_thumb_cids(SqliteStore& store, const std::vector<std::string>& cids) {
  std::map<std::string, std::string> thumbs;
  if (cids.empty()) return thumbs;
  auto reader = store.acquire_read_connection();
  auto statement = prepare_with_ids(
      *reader,
      "SELECT cid, thumb_cid FROM shared_files WHERE thumb_cid != '' AND cid IN (" + plain_placeholders(cids.size()) + ")",
      cids);
  if (!statement) return tl::unexpected(statement.error());
  auto rows = statement->query_rows(read_list_text_pair);
  if (!rows) return tl::unexpected(rows.error());
  thumbs.insert(rows->begin(), rows->end());
  return thumbs;
}

// The set merges the chunks: an id at positions 10 and 700 is found by two statements but returned
// once. An error in one chunk discards what earlier chunks found.
Result<std::set<std::string>> find_vault_cids(SqliteStore& store, const std::vector<std::string>& cids) {
  std::set<std::string> found;
  if (cids.empty()) return found;
  auto reader = store.acquire_read_connection();
  // 1200 ids run as 500, 500 and 200; the min keeps the last chunk's end inside the list.
  for (std::size_t start = 0; start < cids.size(); start += kIdChunk) {
    const std::vector<std::string> chunk(cids.begin() + static_cast<std::ptrdiff_t>(start),
                                         cids.begin() + static_cast<std::ptrdiff_t>(std::min(cids.size(), start + kIdChunk)));
    auto statement = prepare_with_ids(
        *reader, "SELECT cid FROM shared_files WHERE cid IN (" + plain_placeholders(chunk.size()) + ")", chunk);
    if (!statement) return tl::unexpected(statement.error());
    auto rows = statement->query_rows([](const Statement& row) { return utf8_text(row, 0); });
    if (!rows) return tl::unexpected(rows.error());
    found.insert(rows->begin(), rows->end());
  }
  return found;
}

// The manifests need no condition of their own here, since "application/json" matches none of the
// three type patterns.
Result<std::vector<std::string>> list_vault_media_cids(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list_skipping(*reader,
                             "SELECT cid FROM shared_files WHERE (mime_type LIKE 'image/%' OR mime_type LIKE "
                             "'video/%' OR mime_type LIKE 'audio/%')",
                             [](const Statement& row) { return utf8_text(row, 0); });
}

// Runs two statements, totals first and ids second. A write landing between them can make
// file_count differ from the number of cids.
Result<VaultMediaCounts> get_vault_media_counts(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  // SUM over no rows is NULL, hence the IFNULLs: an empty vault reads as four zeros. A photo of
  // 100 bytes, a video of 300 and a PDF of 50 give 3 files, 450 bytes, 1 image and 1 video.
  auto totals = query_optional(
      *reader,
      std::string("SELECT COUNT(*), IFNULL(SUM(size), 0), IFNULL(SUM(CASE WHEN mime_type LIKE 'image/%' THEN 1 ELSE 0 "
                  "END), 0), IFNULL(SUM(CASE WHEN mime_type LIKE 'video/%' THEN 1 ELSE 0 END), 0) FROM shared_files sf "
                  "WHERE ") +
          std::string(kVaultShownFilter),
      [](const Statement& row) -> Result<VaultMediaCounts> {
        VaultMediaCounts counts;
        return RequiredColumns(row)
            .integer(0, counts.file_count)
            .integer(1, counts.total_size)
            .integer(2, counts.image_count)
            .integer(3, counts.video_count)
            .finish(counts);
      });
  if (!totals) return tl::unexpected(totals.error());
  VaultMediaCounts counts = totals->value_or(VaultMediaCounts{});
  auto cids = query_list(*reader, std::string("SELECT cid FROM shared_files sf WHERE ") + std::string(kVaultShownFilter),
                         [](const Statement& row) { return utf8_text(row, 0); });
  if (!cids) return tl::unexpected(cids.error());
  counts.cids = std::move(*cids);
  return counts;
}

// The 2 and 1 in ORDER BY are result columns, count and group id: counts a=5, b=5, c=9 come back
// as c, a, b.
Result<std::vector<std::pair<std::string, std::int64_t>>> count_vault_media_by_origin(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader,
                    std::string("SELECT origin_group_id, COUNT(*) FROM shared_files sf WHERE origin_group_id != '' AND ") +
                        std::string(kVaultShownFilter) + " GROUP BY origin_group_id ORDER BY 2 DESC, 1",
                    read_text_count);
}

// The inner join drops memberships whose file has no vault row. A file in two albums counts in
// both, so the counts can add up to more than the number of files.
Result<std::vector<std::pair<std::string, std::int64_t>>> count_album_media(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader,
                    std::string("SELECT sfa.album_id, COUNT(*) FROM shared_file_albums sfa JOIN shared_files sf ON "
                                "sf.cid = sfa.cid WHERE ") +
                        std::string(kVaultShownFilter) + " GROUP BY sfa.album_id",
                    read_text_count);
}

Result<std::vector<std::pair<std::string, std::string>>> list_album_newest_media(SqliteStore& store) {
  // MAX is the only aggregate, so SQLite takes the bare columns from the member with the
  // largest vault `added_at`: one row per album.
  auto reader = store.acquire_read_connection();
  // Members added at 10, 30 and 20 yield the one of 30. When two share the largest time, either
  // may be returned.
  return query_list(*reader,
                    "SELECT sfa.album_id, sf.cid FROM shared_file_albums sfa JOIN shared_files sf ON sf.cid = sfa.cid "
                    "WHERE " CORVETAIL_MEDIA_FILTER("sf") " GROUP BY sfa.album_id HAVING sf.added_at = MAX(sf.added_at)",
                    read_list_text_pair);
}

// EXISTS, unlike a join, can't repeat a file that has several rows in media_keys. The third
// selected column is what makes read_own_item fill the size.
Result<std::vector<OwnMediaItem>> list_own_keyed_media(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list_skipping(
      *reader,
      "SELECT sf.cid, sf.mime_type, sf.size FROM shared_files sf WHERE sf.origin_group_id = '' AND sf.is_own_media = 1 "
      "AND EXISTS (SELECT 1 FROM media_keys mk WHERE mk.cid = sf.cid) AND sf.cid != '' AND sf.mime_type != "
      "'application/json'",
      read_own_item);
}

// The complement of list_own_keyed_media: the other conditions are the same, so a file leaves this
// list and enters that one once a key row exists for it. Keep the two in step when changing
// either.
Result<std::vector<OwnMediaItem>> list_own_unkeyed_media(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list_skipping(
      *reader,
      "SELECT sf.cid, sf.mime_type FROM shared_files sf WHERE sf.origin_group_id = '' AND sf.is_own_media = 1 AND NOT "
      "EXISTS (SELECT 1 FROM media_keys mk WHERE mk.cid = sf.cid) AND sf.cid != '' AND sf.mime_type != "
      "'application/json' ORDER BY sf.added_at ASC",
      read_own_item);
}

// Covers the keyed and the unkeyed list together, as it doesn't look at media_keys. The cid
// settles equal times, so the order is repeatable.
Result<std::vector<VaultFileBrief>> list_own_vault_files(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list_skipping(
      *reader,
      "SELECT cid, filename, mime_type, size FROM shared_files WHERE origin_group_id = '' AND is_own_media = 1 AND "
      "cid != '' AND mime_type != 'application/json' ORDER BY added_at ASC, cid ASC",
      [](const Statement& row) -> Result<VaultFileBrief> {
        VaultFileBrief file;
        return RequiredColumns(row).text(0, file.cid).text(1, file.filename).text(2, file.mime_type).integer(3, file.size).finish(file);
      });
}

// Unlike the lists above, this one sets no condition on origin_group_id, so own files sent into
// groups are included. Files with an acct_foreign row under their vault key are left out.
Result<std::vector<OwnMediaItem>> list_own_media_without_thumb(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  // MAX with two arguments is SQLite's per-row function, not the aggregate: a row with media_ts 0
  // and added_at 50 sorts as 50.
  return query_list_skipping(
      *reader,
      "SELECT s.cid, s.mime_type FROM shared_files s WHERE s.is_own_media = 1 AND s.thumb_cid = '' AND (s.mime_type "
      "LIKE 'image/%' OR s.mime_type LIKE 'video/%') AND EXISTS (SELECT 1 FROM media_keys k WHERE k.cid = s.cid) AND "
      "NOT EXISTS (SELECT 1 FROM acct_foreign f WHERE f.key = 'vault/file/' || s.cid) AND NOT EXISTS (SELECT 1 FROM "
      "messages m WHERE m.media_cid = s.cid AND m.media_cid != '' AND m.thumb_cid != '') ORDER BY MAX(s.media_ts, "
      "s.added_at) DESC, s.cid",
      read_own_item);
}

#undef CORVETAIL_MEDIA_FILTER

}  // namespace corvetail::core
