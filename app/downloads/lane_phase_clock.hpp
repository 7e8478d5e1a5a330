#pragma once
// LanePhaseClock: a lane's stopwatch over the phases of one pass ("vuelta") of its loop. Time
// goes to the phase running until the next switch; while paused (a lane waiting for replies or
// for work) it goes nowhere. Closing a pass that took more than 250 ms names its slowest phase,
// which the lane writes as its heartbeat line. Owned and used by one lane task, no lock.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kPhaseBuckets = 12;
inline constexpr auto kHeartbeatAfter = std::chrono::milliseconds(250);

struct PassSummary {
  std::string phase;
  std::uint64_t pass_ms = 0;
  std::uint64_t phase_ms = 0;
  bool operator==(const PassSummary&) const = default;
};

class LanePhaseClock {
 public:
  /// `first`: the phase a pass begins in. Until the first `start_pass` nothing is counted.
  LanePhaseClock(std::vector<std::string_view> names, std::size_t first, p2p::Instant now);

  /// Adds the stretch since the mark to the running phase (unless paused or disabled) and moves
  /// the mark to `now`; a `now` before the mark counts as zero.
  void account(p2p::Instant now);
  /// Switches to `phase` (at most 11), ending any pause.
  void enter(std::size_t phase, p2p::Instant now);
  /// From now on time goes to no phase, until the next switch.
  void pause(p2p::Instant now);
  void start_pass(p2p::Instant now);
  /// None for a pass not started, or one of at most 250 ms; a tie names the lower phase.
  std::optional<PassSummary> close_pass(p2p::Instant now);

  std::size_t current() const { return current_; }

 private:
  std::vector<std::string_view> names_;
  std::size_t first_;
  std::array<p2p::Duration, kPhaseBuckets> buckets_{};
  p2p::Instant mark_;
  std::size_t current_ = 0;
  bool paused_ = false;
  bool enabled_ = false;
};

/// "[LATIDO] carril {lane}: vuelta de {pass} ms ({label} {phase}: {phase_ms} ms)".
void log_lane_heartbeat(std::string_view lane, std::string_view label, const PassSummary& summary);

}  // namespace corvetail::app::downloads
