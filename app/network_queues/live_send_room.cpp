#include "app/network_queues/live_send_room.hpp"

namespace corvetail::app {

void LiveSendRoomCell::set(std::shared_ptr<LiveSendRoom> room) {
  std::lock_guard lock(mutex_);
  room_ = std::move(room);
}

std::shared_ptr<LiveSendRoom> LiveSendRoomCell::room() const {
  std::lock_guard lock(mutex_);
  return room_;
}

std::optional<std::string> LiveSendRoomCell::refusal(const std::string& group_id, LiveAudience audience) const {
  auto room = this->room();
  return room ? room->refusal(group_id, audience) : std::nullopt;
}

bool LiveSendRoomCell::park(const std::string& group_id, LiveAudience audience) const {
  auto room = this->room();
  if (!room) return false;
  room->park(group_id, audience);
  return true;
}

}  // namespace corvetail::app
