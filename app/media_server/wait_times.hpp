#pragma once
// How one held HLS request spent its checks: time per state ("pieza", "completo", "parcial")
// and the laps of the hold. Closing the record writes one summary line when the checking took
// at least the slow-request threshold. Belongs to one request; never shared.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvetail::app {

class WaitTimes {
 public:
  using Clock = std::chrono::steady_clock;
  enum State : std::size_t { Piece = 0, Whole = 1, Partial = 2 };

  WaitTimes(std::string label, Clock::time_point start, Clock::duration threshold);

  /// Closes the open interval into its state and opens one for `state` at `now`.
  void enter(State state, Clock::time_point now);
  /// Closes the open interval, if any.
  void pause(Clock::time_point now);
  /// Pauses; the summary line when the checking reached the threshold, else nothing.
  std::optional<std::string> close(Clock::time_point now);
  /// "[HLS-SERVER] Tiempos de la espera de …".
  std::string line(Clock::duration elapsed) const;

  std::uint64_t laps = 0;

 private:
  std::string label_;
  Clock::time_point start_;
  Clock::duration threshold_;
  std::array<Clock::duration, 3> spent_{};
  std::optional<std::pair<State, Clock::time_point>> open_;
};

}  // namespace corvetail::app
