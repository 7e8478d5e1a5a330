#include "app/pchat/service/chat_places.hpp"

namespace corvetail::app::pchat {

void ChatPlaces::taken(std::string from, std::string to) {
  std::lock_guard lock(mutex_);
  taken_by_.insert_or_assign(std::move(from), std::move(to));
}

bool ChatPlaces::gave_way(std::string_view chat_id) const {
  std::lock_guard lock(mutex_);
  return taken_by_.contains(chat_id);
}

std::string ChatPlaces::in_place_of(std::string chat_id) const {
  std::lock_guard lock(mutex_);
  // A chat that stays never gives way to one that went before it, so the walk ends; it is
  // bounded all the same by the chats that gave way.
  for (std::size_t step = 0; step < taken_by_.size(); ++step) {
    const auto next = taken_by_.find(chat_id);
    if (next == taken_by_.end()) break;
    chat_id = next->second;
  }
  return chat_id;
}

}  // namespace corvetail::app::pchat
