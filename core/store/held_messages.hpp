#pragma once
// Which of a peer's listed sends the store holds as messages of one group or private chat, for
// the held protocol's answers: a writer counts a send as out once a member's program says this.
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// For each of `ids`, in order, whether `messages` holds a row of `group_id` under it. Reads on
/// one read connection, 500 ids per statement.
Result<std::vector<bool>> held_message_ids(SqliteStore& store, std::string_view group_id,
                                           const std::vector<std::string>& ids);

}  // namespace corvetail::core
