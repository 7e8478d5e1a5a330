/*
 * Builds the setting key of a chat's preview mark and tests whether that setting exists, without
 * examining its value.
 */
#include "core/store/preview_mark.hpp"

#include "core/store/settings.hpp"

namespace corvetail::core {

std::string preview_mark_key(std::string_view chat_id) { return "hist:preview:" + std::string(chat_id); }

bool is_group_preview(SqliteStore& store, std::string_view group_id) {
  auto mark = get_config(store, preview_mark_key(group_id));
  return mark && mark->has_value();
}

}  // namespace corvetail::core
