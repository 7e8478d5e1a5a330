#include "p2p/swarm/connection.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p {

namespace {
// The halving of a duration given as seconds and nanoseconds: the odd second's half
// goes into the nanoseconds.
Duration halve(Duration d) {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(d);
  auto nanos = duration_cast<nanoseconds>(d - secs);
  auto half = nanoseconds(nanos.count() / 2);
  if (secs.count() % 2 != 0) half += nanoseconds(500'000'000);
  return duration_cast<Duration>(seconds(secs.count() / 2) + half);
}
}  // namespace

namespace connection_log {

void inbound_upgrade_timed_out() { spdlog::debug("inbound stream upgrade timed out"); }

void inbound_negotiation_failed() { spdlog::debug("no protocol could be agreed upon for inbound stream"); }

void inbound_upgrade_failed(const IoError& error) {
  spdlog::debug("failed to upgrade inbound stream: {}", error.to_string());
}

void upgrade_version_overridden() { spdlog::debug("Substream upgrade protocol override: {} -> {}", "V1", "V1Lazy"); }

}  // namespace connection_log

std::optional<ShutdownState> compute_shutdown(bool keep_alive, const ShutdownState& current, Duration idle_timeout,
                                              TimerSource& timers) {
  if (keep_alive) return ShutdownState{};
  if (idle_timeout == Duration::zero()) return ShutdownState{ShutdownState::Kind::Immediate, nullptr};
  if (current.kind == ShutdownState::Kind::Deadline) return std::nullopt;
  Instant start = timers.now();
  Duration d = idle_timeout;
  while (d > Instant::max() - start) {
    spdlog::debug("start + duration cannot be presented, halving duration start={} duration={}ns",
                  start.time_since_epoch().count(), d.count());
    d = halve(d);
  }
  return ShutdownState{ShutdownState::Kind::Deadline, timers.sleep_until(start + d)};
}

}  // namespace corvetail::p2p
