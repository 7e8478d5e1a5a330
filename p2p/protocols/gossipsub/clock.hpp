#pragma once
// The monotonic clock of gossipsub's caches and stores, injected so that
// tests move time by hand. Instants that would overflow are reported, never
// wrapped.
#include <functional>
#include <optional>

#include "p2p/core/timer.hpp"

namespace corvetail::p2p::gossipsub {

using NowFn = std::function<Instant()>;

inline Instant steady_now() { return Clock::now(); }

/// `at + duration`, or nothing when that instant cannot be represented.
inline std::optional<Instant> checked_add(Instant at, Duration duration) {
  if (duration.count() > 0 && at > Instant::max() - duration) return std::nullopt;
  if (duration.count() < 0 && at < Instant::min() - duration) return std::nullopt;
  return at + duration;
}

}  // namespace corvetail::p2p::gossipsub
