#include "app/network_queues/live_send_room.hpp"

namespace corvetail::app {

std::optional<std::string> LiveSendRoomCell::refusal(const std::string& group_id, LiveAudience audience) const {
  auto room = room_.load();
  return room ? room->refusal(group_id, audience) : std::nullopt;
}

std::optional<std::string> LiveSendRoomCell::reserve(const std::string& group_id, LiveAudience audience,
                                                     const std::string& send_id) const {
  auto room = room_.load();
  return room ? room->reserve(group_id, audience, send_id) : std::nullopt;
}

void LiveSendRoomCell::release(const std::string& send_id) const {
  if (auto room = room_.load()) room->release(send_id);
}

bool LiveSendRoomCell::park(const std::string& group_id, LiveAudience audience, const std::string& send_id) const {
  auto room = room_.load();
  if (!room) return false;
  room->park(group_id, audience, send_id);
  return true;
}

bool LiveSendRoomCell::withdraw(const std::string& group_id, const std::string& send_id) const {
  auto room = room_.load();
  if (!room) return false;
  room->withdraw(group_id, send_id);
  return true;
}

}  // namespace corvetail::app
