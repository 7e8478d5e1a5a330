#pragma once
// Pages of a group's history for the interface, oldest first, extended so that a page never
// begins in the middle of a run of 12 of a batch of media sent together.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Media batches are shown in runs of this many, counted from the batch's first message.
inline constexpr std::int64_t kMediaBatchRun = 12;

/// At most `limit` messages just before the message (timestamp, id) in display order
/// (display_order.hpp), oldest first. Costs the rows it reads, however deep in a second it starts.
Result<std::vector<ChatMessage>> query_messages_before(SqliteStore& store, std::string_view group_id,
                                                       std::int64_t timestamp, std::string_view id,
                                                       std::int64_t limit);

/// Extends a full page (oldest first) towards older messages so that the part of a media batch
/// inside it begins at a multiple of 12 counted from the batch's first message.
Result<void> align_page_to_media_batch(SqliteStore& store, std::string_view group_id, std::int64_t limit,
                                       std::vector<ChatMessage>& page);

/// The newest page of a group as the interface opens it.
Result<std::vector<ChatMessage>> list_recent_messages_aligned(SqliteStore& store, std::string_view group_id,
                                                              std::int64_t limit);

/// The "older messages" page before the cursor the interface already shows.
Result<std::vector<ChatMessage>> load_messages_before(SqliteStore& store, std::string_view group_id,
                                                      std::int64_t timestamp, std::string_view id,
                                                      std::int64_t limit);

}  // namespace corvetail::core
