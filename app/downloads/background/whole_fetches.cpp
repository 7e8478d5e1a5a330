#include "app/downloads/background/whole_fetches.hpp"

#include <algorithm>

namespace corvetail::app::downloads {

void WholeFetches::want(const std::string& cid) {
  if (contains(cid)) return;
  waiting_.push_back(cid);
}

std::vector<std::string> WholeFetches::due(const std::function<bool(const std::string&)>& here, p2p::Instant now) {
  std::erase_if(running_, [&](const auto& each) {
    return here(each.first) || now - each.second >= kWholeFetchGivenUpAfter;
  });
  std::vector<std::string> starting;
  while (running_.size() < kWholeFetchesAtOnce && !waiting_.empty()) {
    auto cid = std::move(waiting_.front());
    waiting_.pop_front();
    if (here(cid)) continue;
    running_.emplace(cid, now);
    starting.push_back(std::move(cid));
  }
  return starting;
}

void WholeFetches::drop(std::string_view cid) {
  std::erase_if(waiting_, [cid](const auto& each) { return each == cid; });
}

bool WholeFetches::contains(std::string_view cid) const {
  return running_.contains(cid) ||
         std::any_of(waiting_.begin(), waiting_.end(), [cid](const auto& each) { return each == cid; });
}

}  // namespace corvetail::app::downloads
