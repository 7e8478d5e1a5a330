/*
 * Decides by table size and elapsed time, with the lowest size seen as the mark for growth.
 */
#include "p2p/core/bootstrap_gate.hpp"

#include <chrono>

namespace corvetail::p2p {

bool BootstrapGate::should_bootstrap(std::uint64_t n, Instant now) {
  if (n < lowest_size) lowest_size = n;
  if (n == 0) return false;
  if (!last_bootstrap) return true;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *last_bootstrap).count();
  // If now is earlier than last_bootstrap, a count of -1 cast to unsigned would pass the 1800
  // check.
  if (elapsed < 0) elapsed = 0;
  auto seconds = static_cast<std::uint64_t>(elapsed);
  if (seconds >= 1800) return true;
  return n > lowest_size && seconds >= 60;
}

}  // namespace corvetail::p2p
