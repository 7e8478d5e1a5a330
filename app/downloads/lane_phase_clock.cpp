/*
 * Charges the time since a moving mark to the current phase's bucket, and at the end of a pass
 * turns the buckets into a summary if the pass was slow. A pass runs from start_pass, through
 * enter and pause as the lane moves, to close_pass, which stops the counting until the next start.
 */
#include "app/downloads/lane_phase_clock.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace corvetail::app::downloads {
namespace {

std::uint64_t whole_ms(p2p::Duration duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace

LanePhaseClock::LanePhaseClock(std::vector<std::string_view> names, std::size_t first, p2p::Instant now)
    : names_(std::move(names)), first_(std::min(first, kPhaseBuckets - 1)), mark_(now) {}

void LanePhaseClock::account(p2p::Instant now) {
  if (enabled_ && !paused_ && now > mark_) buckets_[current_] += now - mark_;
  mark_ = now;
}

void LanePhaseClock::enter(std::size_t phase, p2p::Instant now) {
  // Charged before the switch, or the elapsed stretch would go to the new phase.
  account(now);
  paused_ = false;
  current_ = std::min(phase, kPhaseBuckets - 1);
}

void LanePhaseClock::pause(p2p::Instant now) {
  account(now);
  paused_ = true;
}

void LanePhaseClock::start_pass(p2p::Instant now) {
  buckets_.fill(p2p::Duration::zero());
  mark_ = now;
  current_ = first_;
  paused_ = false;
  enabled_ = true;
}

std::optional<PassSummary> LanePhaseClock::close_pass(p2p::Instant now) {
  if (!enabled_) return std::nullopt;
  account(now);
  enabled_ = false;
  p2p::Duration sum{};
  std::size_t largest = 0;
  for (std::size_t index = 0; index < kPhaseBuckets; ++index) {
    sum += buckets_[index];
    if (buckets_[index] > buckets_[largest]) largest = index;
  }
  // Paused time is not in the sum: phases of 100 and 200 ms around a 5 s pause give 300 ms, and
  // the 200 ms phase is named.
  if (sum <= kHeartbeatAfter) return std::nullopt;
  const auto name = largest < names_.size() ? std::string(names_[largest]) : std::string("?");
  return PassSummary{name, whole_ms(sum), whole_ms(buckets_[largest])};
}

void log_lane_heartbeat(std::string_view lane, std::string_view label, const PassSummary& summary) {
  spdlog::info("[LATIDO] carril {}: vuelta de {} ms ({} {}: {} ms)", lane, summary.pass_ms, label, summary.phase,
               summary.phase_ms);
}

}  // namespace corvetail::app::downloads
