#pragma once
// Signals that only groups take (moderation, group deletion) must never act on a private chat.
// When the store cannot say what the id names, the safe answer is to treat it as a private chat
// and do nothing.
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::swarm_task {

/// True when the id names a private chat or the look-up fails.
bool private_chat_or_unknown(core::SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::app::swarm_task
