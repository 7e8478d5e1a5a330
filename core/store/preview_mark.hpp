#pragma once
// The preview mark of a private chat, setting "hist:preview:" + chat id: present while only a
// preview of the chat's history is wanted (the chat is not joined as such).
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

std::string preview_mark_key(std::string_view chat_id);
/// The mark exists; a failed read counts as no mark.
bool is_group_preview(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
