#pragma once
// The marks of the node's own sends to groups and private chats that the live outbox gave up
// unconfirmed: the text stays in the conversation, and its mark says it may not have arrived, until
// a program that counts there is seen to hold it. A mark stored again under its id replaces the
// earlier one. Listings go oldest first, equal times in the order they were written.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Why a send was given up, as the writer is told it.
enum class GivenUpWord : std::int64_t {
  /// A program that holds the conversation answered, round after round, that it lacks it.
  NotKept = 0,
  /// No program that holds the conversation said anything of it.
  Unconfirmed = 1,
};

struct LiveGivenUpRow {
  std::string msg_id;
  std::string group_id;
  GivenUpWord word = GivenUpWord::NotKept;
  std::int64_t given_up_at = 0;
  bool operator==(const LiveGivenUpRow&) const = default;
};

/// Writes the marks, all or none.
Result<void> mark_live_given_up(SqliteStore& store, const std::vector<LiveGivenUpRow>& rows);

/// Every mark; one whose word this version does not know reads as unconfirmed.
Result<std::vector<LiveGivenUpRow>> list_live_given_up(SqliteStore& store);

/// Deletes the marks of these ids, all or none.
Result<void> delete_live_given_up(SqliteStore& store, const std::vector<std::string>& msg_ids);

/// Deletes every mark of one group or private chat.
Result<void> delete_live_given_up_of(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
