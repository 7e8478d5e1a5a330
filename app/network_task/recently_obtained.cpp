#include "app/network_task/recently_obtained.hpp"

#include <algorithm>

namespace corvetail::app {

void RecentlyObtained::insert(const std::string& cid, p2p::Instant now) {
  if (arrived_.size() >= kRecentlyObtainedCap) make_room(now);
  arrived_[cid] = now;
}

// Age is counted in whole seconds, so an entry 119.9 s old is still young.
void RecentlyObtained::make_room(p2p::Instant now) {
  std::erase_if(arrived_, [now](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= kRecentlyObtainedAge;
  });
  if (arrived_.size() < kRecentlyObtainedCap) return;
  const auto oldest =
      std::min_element(arrived_.begin(), arrived_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  arrived_.erase(oldest);
}

}  // namespace corvetail::app
