/*
 * Works out which media ids must stay unannounced because a private chat is involved.
 * private_chat_media_cids collects them from the groups that carry each id, then from thumbnails,
 * HLS parts and vault origins. announceable_media_cids and may_announce_media only interpret that
 * set, while may_announce_group_media asks about a group directly. A failed read enlarges the
 * held-back set instead of ending the call.
 */
#include "core/store/media_cids.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/store/group_media.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_media.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

// A failed filter counts as having matched everything it was asked: for {a, b} and an error, both
// a and b are held back.
void add_found(std::set<std::string>& out, const Result<std::set<std::string>>& found,
               const std::vector<std::string>& cids) {
  if (!found) {
    out.insert(cids.begin(), cids.end());
    return;
  }
  out.insert(found->begin(), found->end());
}

}  // namespace

Result<std::vector<std::string>> list_all_media_cids(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader,
                    "SELECT cid FROM shared_files WHERE cid != '' "
                    "UNION SELECT media_cid FROM messages WHERE media_cid != '' ORDER BY 1",
                    [](const Statement& row) { return row.column_text(0); });
}

std::set<std::string> private_chat_media_cids(SqliteStore& store, const std::vector<std::string>& cids) {
  std::set<std::string> out;
  if (cids.empty()) return out;
  auto chats = list_direct_chat_ids(store);
  if (!chats) {
    spdlog::warn("[PCHAT] no se pudo leer la lista de chats: {} — no se anuncia nada ahora", chats.error().message);
    return {cids.begin(), cids.end()};
  }
  if (chats->empty()) return out;
  for (const auto& cid : cids) {
    auto groups = list_media_group_names(store, cid);
    const auto in_a_chat = [&](const MediaGroup& group) { return chats->contains(group.group_id); };
    // One private chat among several groups is enough to hold the id back. `!groups` comes first
    // because the dereference after it needs a value.
    if (!groups || std::ranges::any_of(*groups, in_a_chat)) out.insert(cid);
  }
  add_found(out, filter_pchat_thumb_cids(store, cids), cids);
  // This query takes no id list, so its result is intersected with `cids` below. Passing it to
  // add_found would also insert ids the caller never asked about.
  auto hls = list_pchat_hls_cids(store);
  if (!hls) {
    out.insert(cids.begin(), cids.end());
  } else {
    for (const auto& cid : cids) {
      if (hls->contains(cid)) out.insert(cid);
    }
  }
  add_found(out, filter_pchat_origin_files(store, cids), cids);
  return out;
}

std::vector<std::string> announceable_media_cids(SqliteStore& store, std::vector<std::string> cids) {
  const auto held_back = private_chat_media_cids(store, cids);
  std::erase_if(cids, [&](const std::string& cid) { return held_back.contains(cid); });
  return cids;
}

bool may_announce_media(SqliteStore& store, const std::string& cid) {
  // An empty result means nothing was held back, so a failed read, which adds the id, answers
  // false.
  return private_chat_media_cids(store, {cid}).empty();
}

bool may_announce_group_media(SqliteStore& store, std::string_view group_id) {
  auto chat = is_direct_chat(store, group_id);
  if (!chat) {
    spdlog::debug("[PCHAT] sin anunciar en la DHT: no se pudo comprobar {}: {}", first_chars(group_id),
                  chat.error().message);
    return false;
  }
  return !*chat;
}

}  // namespace corvetail::core
