#include "app/downloads/background/whole_fetches.hpp"

#include <algorithm>

namespace corvetail::app::downloads {

void WholeFetches::want(const MediaGesture& gesture) {
  if (contains(gesture.cid)) return;
  waiting_.push_back(gesture);
}

WholeTurn WholeFetches::due(const std::function<bool(const std::string&)>& here, p2p::Instant now) {
  WholeTurn turn;
  for (auto each = running_.begin(); each != running_.end();) {
    if (here(each->first)) {
      each = running_.erase(each);
    } else if (now - each->second.started >= kWholeFetchGivenUpAfter) {
      turn.lost.push_back(std::move(each->second.gesture));
      each = running_.erase(each);
    } else {
      ++each;
    }
  }
  while (running_.size() < kWholeFetchesAtOnce && !waiting_.empty()) {
    auto gesture = std::move(waiting_.front());
    waiting_.pop_front();
    if (here(gesture.cid)) continue;
    turn.starting.push_back(gesture.cid);
    auto cid = gesture.cid;
    running_.emplace(std::move(cid), Running{std::move(gesture), now});
  }
  return turn;
}

bool WholeFetches::contains(std::string_view cid) const {
  return running_.contains(cid) ||
         std::any_of(waiting_.begin(), waiting_.end(), [cid](const auto& each) { return each.cid == cid; });
}

}  // namespace corvetail::app::downloads
