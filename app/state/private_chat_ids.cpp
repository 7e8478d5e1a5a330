/*
 * Loads the pointer once, so the list outlives the lookup even if `set` replaces it meanwhile.
 */
#include "app/state/private_chat_ids.hpp"

namespace corvetail::app {

bool PrivateChatIdsCell::lists(std::string_view chat_id) const {
  const auto ids = ids_.load();
  return ids && ids->lists(chat_id);
}

}  // namespace corvetail::app
