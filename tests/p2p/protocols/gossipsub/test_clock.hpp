#pragma once
// The clock of gossipsub behaviour tests: manual, and already 100 s past its
// epoch so that instants before "now" can be written.
#include <chrono>
#include <memory>

#include "p2p/core/manual_timer.hpp"

namespace corvetail::p2p::gossipsub {

inline std::shared_ptr<ManualTimerSource> test_clock() {
  auto clock = std::make_shared<ManualTimerSource>();
  clock->advance(std::chrono::seconds(100));
  return clock;
}

}  // namespace corvetail::p2p::gossipsub
