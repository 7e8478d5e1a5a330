#pragma once
// When the player last asked for each video. The media server notes every request for the
// HLS pieces of a video it does not hold whole, and every pass of a cushion hold; the download
// lanes read it: an entry younger than 15 s means that video plays (its seeks go to the express
// lane, prefetching waits, no other download is admitted in the background). One mutex, held
// for one operation; `now` always comes from the caller.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr auto kPlayerActiveFor = std::chrono::seconds(15);
inline constexpr std::size_t kPlayerActivityKept = 1024;

class PlayerActivity {
 public:
  /// Past 1024 content ids the one idle longest is forgotten.
  void note(std::string_view cid, p2p::Instant now);
  /// Forgets the entries `age` old or older.
  void forget_older_than(p2p::Duration age, p2p::Instant now);
  /// An entry younger than 15 s.
  bool active(std::string_view cid, p2p::Instant now) const;
  /// An entry of any age.
  bool known(std::string_view cid) const;
  /// Some entry younger than 15 s.
  bool any_active(p2p::Instant now) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, p2p::Instant, std::less<>> last_;
};

}  // namespace corvetail::app
