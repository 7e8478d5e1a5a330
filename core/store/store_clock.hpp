#pragma once
// "Now" as the node records it: whole seconds since the Unix epoch, 0 when the clock reads earlier.
#include <chrono>
#include <cstdint>

namespace corvetail::core {

inline std::int64_t store_now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace corvetail::core
