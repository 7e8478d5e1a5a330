#pragma once
// The transfer rate of the own files going out to storage nodes: bytes that storage nodes
// provably received, over the time something was being sent, both within the last minute. A
// rate needs at least 2 s of sending; until then the last known rate (possibly none) stands.
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "p2p/core/timer.hpp"

namespace corvetail::app {

class UploadRateMeter {
 public:
  explicit UploadRateMeter(std::optional<double> last_rate = std::nullopt) : last_rate_(last_rate) {}

  /// `bytes` acknowledged since the previous update, `dt` since it; `busy` when something was
  /// being sent. The current rate in bytes per second, or none.
  std::optional<double> update(p2p::Instant now, std::uint64_t bytes, p2p::Duration dt, bool busy);

 private:
  std::deque<std::pair<p2p::Instant, std::uint64_t>> bytes_;
  std::deque<std::pair<p2p::Instant, p2p::Duration>> busy_;
  std::optional<double> last_rate_;
};

}  // namespace corvetail::app
