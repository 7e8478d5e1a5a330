#include "app/network_queues/live_send_room.hpp"

namespace corvetail::app {

std::optional<std::string> LiveSendRoomCell::refusal(const std::string& group_id, LiveAudience audience) const {
  auto room = room_.load();
  return room ? room->refusal(group_id, audience) : std::nullopt;
}

bool LiveSendRoomCell::park(const std::string& group_id, LiveAudience audience) const {
  auto room = room_.load();
  if (!room) return false;
  room->park(group_id, audience);
  return true;
}

}  // namespace corvetail::app
