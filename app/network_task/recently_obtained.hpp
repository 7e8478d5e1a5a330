#pragma once
// RecentlyObtained: the content ids that arrived lately, with when each arrived, so a late
// answer for one of them is known as late. It holds at most 512 entries: when full, entries
// two minutes old or more go first, and if none is that old the single oldest one goes.
//
//   recently_obtained.insert(cid, timers->now());
#include <cstddef>
#include <string>
#include <unordered_map>

#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr std::size_t kRecentlyObtainedCap = 512;
inline constexpr std::chrono::seconds kRecentlyObtainedAge{120};

class RecentlyObtained {
 public:
  /// Records `cid` as arrived at `now`, replacing an older time.
  void insert(const std::string& cid, p2p::Instant now);
  bool contains(const std::string& cid) const { return arrived_.contains(cid); }
  std::size_t size() const { return arrived_.size(); }

 private:
  void make_room(p2p::Instant now);
  std::unordered_map<std::string, p2p::Instant> arrived_;
};

}  // namespace corvetail::app
