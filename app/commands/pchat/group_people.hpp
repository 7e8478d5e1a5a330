#pragma once
// The people of a group the user may ask for a private chat: everyone who wrote in it, the user
// aside, each with whether a chat with them is open and whether they are blocked.
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "app/records/pchat_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The 5,000 most recent writers, most recent first; senders whose bytes are no peer id are
/// left out. One sentence for the user when anything fails to read (logged with its subject),
/// or the sentence of a group id that is a private chat.
tl::expected<std::vector<GroupPerson>, std::string> list_group_people(core::SqliteStore& store, std::string_view group_id,
                                                                      ByteView own_peer);

}  // namespace corvetail::app
