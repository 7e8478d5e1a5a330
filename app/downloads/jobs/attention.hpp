#pragma once
// Whether the user still pays attention to an object, which the express lane weighs before it
// keeps a download in its few places: the video playing, a fresh gesture on it (at most 5 s),
// an attention mark (at most 15 s); a video abandoned in the last 12 h counts for nothing on a
// metered network unless it is the one playing.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state/state.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kGestureCounts = std::chrono::seconds(5);
inline constexpr auto kAttentionMarkCounts = std::chrono::seconds(15);

enum class AttentionVerdict : std::uint8_t { VideoPlaying = 0, FreshGesture = 1, NoAttention = 2, Attention = 3 };

/// The express lane's recent gestures: (content id, instant), oldest first.
class RecentGestures {
 public:
  void add(std::string cid, p2p::Instant at);
  /// Whether an entry of the content id is at most `age` old at `now`.
  bool fresh(std::string_view cid, p2p::Instant now, p2p::Duration age) const;
  void remove(std::string_view cid);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, p2p::Instant>> entries_;
};

/// `playing`: the content id the express lane records as playing.
AttentionVerdict abandoned_hold_verdict(std::string_view cid, const std::optional<std::string>& playing,
                                        const RecentGestures& gestures, const AppState& state, p2p::Instant now);

}  // namespace corvetail::app::downloads
