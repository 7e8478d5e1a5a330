#pragma once
// What the user is doing with media now, as the download scheduler and the prefetch worker
// read it: the recent gestures (one entry per content id, newest last, none 300 s old). Behind
// one mutex, held for one operation; `now` always comes from the caller (the node's timer
// source). The player's side is app/state/player_activity.hpp.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr auto kGestureLife = std::chrono::seconds(300);
inline constexpr std::size_t kOnDemandGesturesKept = 8;
inline constexpr auto kGestureBusyFor = std::chrono::seconds(5);

class ForegroundGestures {
 public:
  /// Drops entries 300 s old or older and the content id's own, appends (cid, now), then keeps
  /// only the newest `keep` when one is given.
  void record(std::string_view cid, p2p::Instant now, std::optional<std::size_t> keep = std::nullopt);
  /// Oldest first.
  std::vector<std::pair<std::string, p2p::Instant>> entries() const;
  /// Drops the content id's entry (its download left the express lane).
  void forget(std::string_view cid);
  /// Whether the newest entry is younger than `age`.
  bool any_younger_than(p2p::Duration age, p2p::Instant now) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, p2p::Instant>> entries_;
};

}  // namespace corvetail::app
