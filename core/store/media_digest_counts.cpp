/*
 * Counts newer media messages per asked group, using one list of private chats read up front and
 * one count query per remaining group. The list must be read first: without it no group could be
 * told apart from a private chat.
 */
#include "core/store/media_digest_counts.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/store/pchat_direct_chats.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

std::vector<DigestCount> media_digest_summary(SqliteStore& store, const std::vector<DigestEntry>& asked,
                                              ByteView requester) {
  auto private_chats = list_direct_chat_ids(store);
  if (!private_chats) {
    spdlog::warn("[PCHAT] no se pudo leer la lista de chats directos: {} — resumen de media vacío",
                 private_chats.error().message);
    return {};
  }
  std::vector<DigestCount> answer;
  auto reader = store.acquire_read_connection();
  for (const auto& entry : asked) {
    if (private_chats->contains(entry.group_id)) continue;
    // SQLite integers are signed 64-bit. A `read_ts` of 2^63 or more is clamped to the largest
    // signed value and matches nothing, where a plain cast would turn it negative and match old
    // messages.
    const auto since = static_cast<std::int64_t>(
        std::min<std::uint64_t>(entry.read_ts, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    auto count = query_int(*reader,
                           "SELECT COUNT(*) FROM messages WHERE group_id = ?1 AND timestamp > ?2 AND media_cid != '' "
                           "AND sender_peer_id != ?3 AND EXISTS (SELECT 1 FROM groups WHERE id = ?1)",
                           entry.group_id, since, requester);
    if (count && *count > 0) answer.push_back({entry.group_id, static_cast<std::uint64_t>(*count)});
  }
  return answer;
}

}  // namespace corvetail::core
