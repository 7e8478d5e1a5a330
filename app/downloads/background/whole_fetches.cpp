#include "app/downloads/background/whole_fetches.hpp"

#include <algorithm>

namespace corvetail::app::downloads {

void WholeFetches::want(const MediaGesture& gesture, std::string video) {
  if (contains(gesture.cid)) return;
  waiting_.push_back(Wanted{gesture, std::move(video)});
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
    // A video that never had a turn has turn 0, the oldest; among equals, the first wanted.
    const auto last_turn = [&](const Wanted& wanted) {
      const auto found = turns_.find(wanted.video);
      return found == turns_.end() ? 0 : found->second;
    };
    const auto next = std::min_element(waiting_.begin(), waiting_.end(), [&](const Wanted& left, const Wanted& right) {
      return last_turn(left) < last_turn(right);
    });
    auto wanted = std::move(*next);
    waiting_.erase(next);
    // Looked at only as its turn comes: a store lookup and a stat each, for what may be hundreds
    // of pieces waiting, ten times a second.
    if (here(wanted.gesture.cid)) continue;
    turns_.insert_or_assign(wanted.video, ++turn_);
    turn.starting.push_back(wanted.gesture.cid);
    auto cid = wanted.gesture.cid;
    running_.emplace(std::move(cid), Running{std::move(wanted.gesture), std::move(wanted.video), now, false});
  }
  // A video with nothing left to fetch whole forgets its turn.
  std::erase_if(turns_, [&](const auto& entry) {
    const auto its = [&](const auto& fetch) { return fetch.video == entry.first; };
    return std::none_of(waiting_.begin(), waiting_.end(), its) &&
           std::none_of(running_.begin(), running_.end(), [&](const auto& running) { return its(running.second); });
  });
  return turn;
}

std::vector<std::string> WholeFetches::restart(p2p::Instant now) {
  std::vector<std::string> again;
  for (auto& [cid, running] : running_) {
    if (running.asked_again) continue;
    running.asked_again = true;
    running.started = now;
    again.push_back(cid);
  }
  return again;
}

bool WholeFetches::contains(std::string_view cid) const {
  return running_.contains(cid) ||
         std::any_of(waiting_.begin(), waiting_.end(), [cid](const auto& each) { return each.gesture.cid == cid; });
}

}  // namespace corvetail::app::downloads
