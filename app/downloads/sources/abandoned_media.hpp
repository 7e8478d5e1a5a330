#pragma once
// AbandonedMedia: the videos the user left before they were complete, remembered for 12 hours
// (at most 256 of them) so that the lanes can stop fetching them, for instance on a metered
// network. One lock over the map, held for each whole operation.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kAbandonedFor = std::chrono::seconds(43'200);
inline constexpr std::size_t kAbandonedMax = 256;

class AbandonedMedia {
 public:
  explicit AbandonedMedia(std::shared_ptr<p2p::TimerSource> timers) : timers_(std::move(timers)) {}

  /// Marks the object now; drops marks 12 h old and, past 256, the oldest.
  void mark_abandoned(std::string_view cid);
  /// True when there was a mark.
  bool clear_abandoned(std::string_view cid);
  /// A mark younger than 43,200 whole seconds.
  bool is_recently_abandoned(std::string_view cid) const;
  std::size_t size() const;

 private:
  std::shared_ptr<p2p::TimerSource> timers_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, p2p::Instant> marks_;
};

}  // namespace corvetail::app::downloads
