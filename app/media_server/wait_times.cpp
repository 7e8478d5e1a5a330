/*
 * Adds up the time spent in each state and words it as one line. At most one interval is open:
 * entering a state closes the one before, and time after a pause counts for no state, though it
 * remains in the elapsed time.
 */
#include "app/media_server/wait_times.hpp"

#include <fmt/format.h>

namespace corvetail::app {
namespace {

long long whole_ms(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

WaitTimes::WaitTimes(std::string label, Clock::time_point start, Clock::duration threshold)
    : label_(std::move(label)), start_(start), threshold_(threshold) {}

void WaitTimes::enter(State state, Clock::time_point now) {
  pause(now);
  open_.emplace(state, now);
}

void WaitTimes::pause(Clock::time_point now) {
  if (!open_) return;
  if (now > open_->second) spent_[open_->first] += now - open_->second;
  open_.reset();
}

std::optional<std::string> WaitTimes::close(Clock::time_point now) {
  pause(now);
  // The threshold is held against checking time alone: a 20 s hold with 40 ms of checks counts as
  // 40 ms.
  if (spent_[0] + spent_[1] + spent_[2] < threshold_) return std::nullopt;
  return line(now - start_);
}

std::string WaitTimes::line(Clock::duration elapsed) const {
  return fmt::format(
      "[HLS-SERVER] Tiempos de la espera de {}: {} vueltas, {} ms comprobando (pieza {} · completo {} · parcial {}) "
      "en {} ms",
      label_, laps, whole_ms(spent_[0] + spent_[1] + spent_[2]), whole_ms(spent_[0]), whole_ms(spent_[1]),
      whole_ms(spent_[2]), whole_ms(elapsed));
}

}  // namespace corvetail::app
