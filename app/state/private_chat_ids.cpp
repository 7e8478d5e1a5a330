#include "app/state/private_chat_ids.hpp"

namespace corvetail::app {

void PrivateChatIdsCell::set(std::shared_ptr<const PrivateChatIds> ids) {
  std::lock_guard lock(mutex_);
  ids_ = std::move(ids);
}

bool PrivateChatIdsCell::lists(std::string_view chat_id) const {
  std::shared_ptr<const PrivateChatIds> ids;
  {
    std::lock_guard lock(mutex_);
    ids = ids_;
  }
  return ids && ids->lists(chat_id);
}

}  // namespace corvetail::app
