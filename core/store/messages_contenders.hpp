#pragma once
// Rival sealed copies of a message whose id is already stored, kept apart until the group key
// tells which one is genuine.
#include <string_view>
#include <vector>

#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::int64_t kContenderLifetimeSeconds = 2'592'000;  // 30 days
inline constexpr std::int64_t kMaxContendersPerMessage = 4;
inline constexpr std::int64_t kMaxContendersPerGroup = 2000;

/// Keeps a sealed, unopened copy as a contender (on the caller's writer connection, inside its
/// transaction), arrived at `now` (seconds since the epoch, `store_now_seconds()` outside tests).
/// False for any other message, when a limit is reached, or when the same copy is already kept.
/// Contenders of the group that expired by `now` go first.
Result<bool> add_message_contender(Connection& writer, const ChatMessage& message, std::int64_t now);

/// The contenders of one id, oldest arrival first (ties by digest); undecodable ones are skipped.
Result<std::vector<ChatMessage>> list_message_contenders(SqliteStore& store, std::string_view group_id,
                                                         std::string_view id);

Result<void> delete_message_contenders(SqliteStore& store, std::string_view group_id, std::string_view id);

}  // namespace corvetail::core
