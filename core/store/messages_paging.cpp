#include "core/store/messages_paging.hpp"

#include <algorithm>
#include <string>

#include "core/store/display_order.hpp"
#include "core/store/message_conditions.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// "Before the row ?3 within its second ?2" in display order; an empty id stands before the whole
// second.
const std::string kBeforeInSecond = "?3 != '' AND " + std::string(kBeforeRowInSecond);

// Below this many same-second predecessors the index is named; above it SQLite picks the plan.
constexpr std::int64_t kIndexHintBelow = 49;

bool is_album_proposal(const ChatMessage& m) { return m.media_type == kAlbumProposalMediaType; }

// One same-second predecessor of the anchor, reduced to what the batch test needs: lengths and
// comparisons only, never thumbnail or body bytes.
struct BatchProbe {
  std::string media_type;
  bool has_media = false;
  bool no_text = false;
  bool same_sender = false;
  bool sealed_unopened = false;

  bool continues_batch() const { return has_media && no_text && same_sender && !sealed_unopened; }
};

std::string batch_probe_sql(bool with_index_hint) {
  return std::string(
             "SELECT media_type, COALESCE(length(media_cid), 0) > 0, COALESCE(length(text), 0) = 0, "
             "sender_peer_id = ?4, (COALESCE(length(enc_body), 0) > 0 AND COALESCE(length(text), 0) = 0 AND "
             "COALESCE(length(sender_name), 0) = 0 AND COALESCE(length(thumb_data), 0) = 0 AND "
             "COALESCE(length(hls_manifest), 0) = 0 AND COALESCE(length(media_filename), 0) = 0 AND "
             "COALESCE(length(media_key), 0) = 0 AND COALESCE(length(hls_init_key), 0) = 0 AND "
             "COALESCE(length(hls_segment_keys), 0) = 0 AND COALESCE(length(thumb_key), 0) = 0) FROM messages ") +
         (with_index_hint ? "INDEXED BY idx_messages_group_display" : "") +
         " WHERE group_id = ?1 AND timestamp = ?2 AND " + kBeforeInSecond + " ORDER BY " +
         std::string(kSecondDisplayOrderDescending);
}

Result<BatchProbe> read_batch_probe(const Statement& row) {
  BatchProbe probe;
  return RequiredColumns(row)
      .text(0, probe.media_type)
      .flag(1, probe.has_media)
      .flag(2, probe.no_text)
      .flag(3, probe.same_sender)
      .flag(4, probe.sealed_unopened)
      .finish(std::move(probe));
}

const ChatMessage* batch_anchor(const std::vector<ChatMessage>& page) {
  auto anchor = std::find_if(page.begin(), page.end(), [](const ChatMessage& m) { return !is_album_proposal(m); });
  if (anchor == page.end()) return nullptr;
  if (anchor->media_cid.empty() || !anchor->text.empty() || is_sealed_unopened(*anchor)) return nullptr;
  return &*anchor;
}

// How many members of the anchor's batch come before it, album proposals not counted. The walk
// stops where the batch does, and the same-second count only goes as far as the index choice
// needs, so a page deep in a busy second reads the batch, not the whole second before it.
Result<std::int64_t> count_batch_before(SqliteStore& store, std::string_view group_id, const ChatMessage& anchor) {
  static const std::string kWithHint = batch_probe_sql(true);
  static const std::string kWithoutHint = batch_probe_sql(false);
  static const std::string kCount = "SELECT COUNT(*) FROM (SELECT 1 FROM messages WHERE group_id = ?1 AND "
                                    "timestamp = ?2 AND " + kBeforeInSecond + " LIMIT ?4)";
  auto reader = store.acquire_read_connection();
  auto same_second = query_int(*reader, kCount, group_id, anchor.timestamp, anchor.id, kIndexHintBelow);
  if (!same_second) return tl::unexpected(same_second.error());
  if (*same_second == 0) return 0;
  auto walk = reader->prepare(*same_second < kIndexHintBelow ? kWithHint : kWithoutHint);
  if (!walk) return tl::unexpected(walk.error());
  if (auto bound = walk->bind_all(group_id, anchor.timestamp, anchor.id, anchor.sender_peer_id); !bound) {
    return tl::unexpected(bound.error());
  }
  std::int64_t members = 0;
  for (;;) {
    auto has_row = walk->step();
    if (!has_row) return tl::unexpected(has_row.error());
    if (!*has_row) return members;
    auto row = read_batch_probe(*walk);
    if (!row) return tl::unexpected(row.error());
    if (row->media_type == kAlbumProposalMediaType) continue;
    if (!row->continues_batch()) return members;
    ++members;
  }
}

// The `need` batch members just before the page, with any album proposals met among them,
// newest first.
Result<std::vector<ChatMessage>> fetch_batch_head(SqliteStore& store, std::string_view group_id,
                                                  const ChatMessage& first, std::int64_t need) {
  std::vector<ChatMessage> extra;
  std::int64_t position_ts = first.timestamp;
  std::string position_id = first.id;
  while (need > 0) {
    auto older = query_messages_before(store, group_id, position_ts, position_id, need);
    if (!older) return tl::unexpected(older.error());
    if (older->empty()) break;
    for (auto it = older->rbegin(); it != older->rend() && need > 0; ++it) {
      position_ts = it->timestamp;
      position_id = it->id;
      if (!is_album_proposal(*it)) --need;
      extra.push_back(std::move(*it));
    }
  }
  return extra;
}

}  // namespace

// The page before a row is two ranges of the display index, each read newest first and stopped
// at the limit: the row's own second before it, then the seconds before that one. (Asked as one
// condition, "an earlier second or the second's part before the row", the index bounds only the
// time, and a page deep in a busy second would walk every row of the second after the cursor.)
// Both ranges are read in one transaction, so no row stored meanwhile falls between them.
Result<std::vector<ChatMessage>> query_messages_before(SqliteStore& store, std::string_view group_id,
                                                       std::int64_t timestamp, std::string_view id,
                                                       std::int64_t limit) {
  static const std::string kInSecond = "SELECT " + std::string(kMessageColumns) +
                                       " FROM messages WHERE group_id = ?1 AND timestamp = ?2 AND " +
                                       kBeforeInSecond + " ORDER BY " +
                                       std::string(kSecondDisplayOrderDescending) + " LIMIT ?4";
  static const std::string kEarlierSeconds = "SELECT " + std::string(kMessageColumns) +
                                             " FROM messages WHERE group_id = ?1 AND timestamp < ?2 ORDER BY " +
                                             std::string(kDisplayOrderDescending) + " LIMIT ?3";
  // A negative LIMIT means "no limit" to SQLite; a page never asks for the whole history.
  const auto bounded = std::max<std::int64_t>(limit, 0);
  auto reader = store.acquire_read_connection();
  auto page = in_transaction(
      *reader, TransactionKind::Deferred, [&](Connection& connection) -> Result<std::vector<ChatMessage>> {
        auto newest_first = query_list(connection, kInSecond, read_message_row, group_id, timestamp, id, bounded);
        if (!newest_first) return newest_first;
        const auto room = bounded - static_cast<std::int64_t>(newest_first->size());
        if (room <= 0) return newest_first;
        auto earlier = query_list(connection, kEarlierSeconds, read_message_row, group_id, timestamp, room);
        if (!earlier) return earlier;
        newest_first->insert(newest_first->end(), std::make_move_iterator(earlier->begin()),
                             std::make_move_iterator(earlier->end()));
        return newest_first;
      });
  if (page) std::reverse(page->begin(), page->end());
  return page;
}

Result<void> align_page_to_media_batch(SqliteStore& store, std::string_view group_id, std::int64_t limit,
                                       std::vector<ChatMessage>& page) {
  if (static_cast<std::int64_t>(page.size()) < limit) return {};
  const ChatMessage* anchor = batch_anchor(page);
  if (!anchor) return {};
  auto members = count_batch_before(store, group_id, *anchor);
  if (!members) return tl::unexpected(members.error());
  const std::int64_t need = *members % kMediaBatchRun;
  if (need == 0) return {};
  auto extra = fetch_batch_head(store, group_id, page.front(), need);
  if (!extra) return tl::unexpected(extra.error());
  std::reverse(extra->begin(), extra->end());
  page.insert(page.begin(), std::make_move_iterator(extra->begin()), std::make_move_iterator(extra->end()));
  return {};
}

Result<std::vector<ChatMessage>> list_recent_messages_aligned(SqliteStore& store, std::string_view group_id,
                                                              std::int64_t limit) {
  auto page = list_recent_messages(store, group_id, limit);
  if (!page) return page;
  if (auto aligned = align_page_to_media_batch(store, group_id, limit, *page); !aligned) {
    return tl::unexpected(aligned.error());
  }
  return page;
}

Result<std::vector<ChatMessage>> load_messages_before(SqliteStore& store, std::string_view group_id,
                                                      std::int64_t timestamp, std::string_view id,
                                                      std::int64_t limit) {
  auto page = query_messages_before(store, group_id, timestamp, id, limit);
  if (!page) return page;
  if (auto aligned = align_page_to_media_batch(store, group_id, limit, *page); !aligned) {
    return tl::unexpected(aligned.error());
  }
  return page;
}

}  // namespace corvetail::core
