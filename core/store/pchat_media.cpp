/*
 * Finds which media ids belong to private chats by joining `direct_chats` with `messages` or
 * `shared_files`. Two filters pass candidate ids through `gather_by_chunks` and return those that
 * were found; the third function takes no candidates and collects the HLS ids stored with private
 * chat messages. The results are sets, so an id met in several rows or chunks appears once. A
 * failing statement ends the call with its error, not with a partial set.
 */
#include "core/store/pchat_media.hpp"

#include <algorithm>

#include "core/store/id_list_statements.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// These bound the parameters of one statement: at most 500 when each id is bound once, and 800
// when 400 ids are bound twice.
constexpr std::size_t kMediaIdsPerStatement = 500;
constexpr std::size_t kTwiceBoundIdsPerStatement = 400;

/// Runs `make_sql(count)` per chunk of at most `chunk` ids, each id bound `times` times (one
/// list after the other), on one read connection; gathers column 0 of every row.
template <class MakeSql>
Result<std::set<std::string>> gather_by_chunks(SqliteStore& store, const std::vector<std::string>& ids,
                                               std::size_t chunk, int times, MakeSql make_sql) {
  std::set<std::string> found;
  auto reader = store.acquire_read_connection();
  // With 1,200 ids and a chunk of 500 the parts hold 500, 500 and 200 ids. An empty list runs no
  // statement and gives an empty set. `chunk` must be above zero, or the loop would not advance.
  for (std::size_t begin = 0; begin < ids.size(); begin += chunk) {
    const std::vector<std::string> part(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), begin + chunk)));
    std::vector<std::string> bound;
    // For the ids a and b bound twice this gives a, b, a, b: the whole list again for each IN
    // list, in the order the statement meets its placeholders.
    for (int i = 0; i < times; ++i) bound.insert(bound.end(), part.begin(), part.end());
    auto statement = prepare_with_ids(*reader, make_sql(part.size()), bound);
    if (!statement) return tl::unexpected(statement.error());
    auto rows = statement->query_rows([](const Statement& row) { return row.column_text(0); });
    if (!rows) return tl::unexpected(rows.error());
    found.insert(rows->begin(), rows->end());
  }
  return found;
}

}  // namespace

Result<std::set<std::string>> filter_pchat_thumb_cids(SqliteStore& store, const std::vector<std::string>& thumb_cids) {
  return gather_by_chunks(store, thumb_cids, kMediaIdsPerStatement, 1, [](std::size_t count) {
    // Several messages can carry the same thumbnail, so DISTINCT saves reading its id more than
    // once.
    return "SELECT DISTINCT m.thumb_cid FROM direct_chats d JOIN messages m ON m.group_id = d.chat_id "
           "WHERE m.thumb_cid IN (" +
           plain_placeholders(count) + ")";
  });
}

Result<std::set<std::string>> filter_pchat_origin_files(SqliteStore& store, const std::vector<std::string>& cids) {
  return gather_by_chunks(store, cids, kTwiceBoundIdsPerStatement, 2, [](std::size_t count) {
    const std::string list = plain_placeholders(count);
    // A candidate may be a file's own id or its thumbnail's, so each half of the UNION tests one
    // column and returns the id that matched, not the file it belongs to. The list appears twice,
    // which is why the ids are bound twice.
    return "SELECT f.cid FROM shared_files f JOIN direct_chats d ON f.origin_group_id = d.chat_id "
           "WHERE f.cid IN (" + list + ") UNION SELECT f.thumb_cid FROM shared_files f JOIN direct_chats d "
           "ON f.origin_group_id = d.chat_id WHERE f.thumb_cid IN (" + list + ")";
  });
}

Result<std::set<std::string>> list_pchat_hls_cids(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  struct Parts {
    std::string init;
    std::string segments;
  };
  // A message qualifies with either column filled, so the other one may come back empty.
  auto rows = query_list(*reader,
                         "SELECT m.hls_init_cid, m.hls_segment_cids FROM direct_chats d JOIN messages m "
                         "ON m.group_id = d.chat_id WHERE m.hls_init_cid != '' OR m.hls_segment_cids != ''",
                         [](const Statement& row) -> Result<Parts> {
                           auto init = row.column_text(0);
                           if (!init) return tl::unexpected(init.error());
                           auto segments = row.column_text(1);
                           if (!segments) return tl::unexpected(segments.error());
                           return Parts{std::move(*init), std::move(*segments)};
                         });
  if (!rows) return tl::unexpected(rows.error());
  std::set<std::string> ids;
  for (const auto& row : *rows) {
    // An empty init id is skipped here, as are empty pieces of the segment list below, so the set
    // never holds an empty id.
    if (!row.init.empty()) ids.insert(row.init);
    for (auto& piece : split_stored_list(row.segments)) {
      if (!piece.empty()) ids.insert(std::move(piece));
    }
  }
  return ids;
}

}  // namespace corvetail::core
