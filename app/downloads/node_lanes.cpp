#include "app/downloads/node_lanes.hpp"

#include "app/downloads/background/gesture_intake.hpp"
#include "app/downloads/scheduler_cid.hpp"

namespace corvetail::app::downloads {

void NodeLanes::express(LaneRequest request) {
  if (!is_scheduler_cid(request.cid)) return;
  auto queue = lanes_.express_gestures->sender;
  (void)queue.try_send(MediaGesture{std::move(request.hint), std::move(request.cid)});
}

std::optional<std::pair<std::uint64_t, p2p::Duration>> NodeLanes::route_command_seek(std::string_view cid,
                                                                                     std::uint64_t offset,
                                                                                     p2p::Instant now) {
  return lanes_.seek_router->route_command_seek(cid, offset, now);
}

void NodeLanes::background(LaneRequest request) {
  if (!is_scheduler_cid(request.cid)) return;
  (void)offer_background_gesture(lanes_, MediaGesture{std::move(request.hint), std::move(request.cid)});
}

std::uint64_t NodeLanes::cancel_downloads_matching(const std::vector<std::string>& cids) {
  for (const auto& cid : cids) {
    if (is_scheduler_cid(cid)) lanes_.cancel_requests->insert(cid);
  }
  return 0;
}

bool NodeLanes::downloading(std::string_view cid) const { return lanes_.lane_cids->contains(cid); }

}  // namespace corvetail::app::downloads
