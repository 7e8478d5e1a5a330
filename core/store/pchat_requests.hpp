#pragma once
// Chat requests received from other people (`chat_requests`). The store is where the number of
// waiting requests is held down: at most 100 pending, one per requester, and at most 25 of them
// through one group or one chat link, so that one leaked link or one crowded group cannot turn
// away every later request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/pchat_rows.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Most pending requests kept at once.
inline constexpr std::int64_t kMaxPendingChatRequests = 100;
/// Most pending requests of other people through one group or one chat link.
inline constexpr std::int64_t kMaxPendingPerChannel = 25;

/// Keeps an arriving pending request: false when its chat id was already answered, or when it
/// is new and the pending requests of other people already fill the store or its channel. The requester's other pending
/// requests give way to it. A request that is not pending is refused with an error.
Result<bool> upsert_chat_request(SqliteStore& store, const ChatRequestRow& request);
Result<std::optional<ChatRequestRow>> get_chat_request(SqliteStore& store, std::string_view chat_id);
/// Requests with that status, newest arrival first, ties by chat id.
Result<std::vector<ChatRequestRow>> list_chat_requests(SqliteStore& store, std::int64_t status);
/// The newest pending request of that person.
Result<std::optional<ChatRequestRow>> get_pending_request_from(SqliteStore& store, ByteView requester);

Result<void> set_chat_request_status(SqliteStore& store, std::string_view chat_id, std::int64_t status);
/// Drops the key and preview of an answered request; a pending one keeps them.
Result<void> scrub_chat_request(SqliteStore& store, std::string_view chat_id);
Result<void> delete_chat_request(SqliteStore& store, std::string_view chat_id);
/// Removes pending requests received before `pending_before` and answered ones received before
/// `answered_before`; the number removed.
Result<std::uint64_t> prune_chat_requests(SqliteStore& store, std::int64_t pending_before,
                                          std::int64_t answered_before);
/// Removes the other pending requests that came through the same chat link; their chat ids in
/// order of arrival. An empty token removes nothing.
Result<std::vector<std::string>> discard_sibling_chat_requests(SqliteStore& store, ByteView token,
                                                               std::string_view keep_chat_id);

}  // namespace corvetail::core
