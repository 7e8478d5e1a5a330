#pragma once
// How long each phase of one media request took, for the slow-request line.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/core/timer.hpp"

namespace corvetail::app {

class PhaseTimer {
 public:
  /// Starts now; room for `expected` phases is reserved.
  PhaseTimer(std::shared_ptr<p2p::TimerSource> clock, std::size_t expected = 8);

  /// Appends (label, time since the last mark) and moves the mark to now.
  void mark(std::string_view label);
  const std::vector<std::pair<std::string, p2p::Duration>>& phases() const { return phases_; }
  /// Time since the timer started.
  p2p::Duration elapsed() const;

 private:
  std::shared_ptr<p2p::TimerSource> clock_;
  p2p::Instant started_, last_;
  std::vector<std::pair<std::string, p2p::Duration>> phases_;
};

}  // namespace corvetail::app
