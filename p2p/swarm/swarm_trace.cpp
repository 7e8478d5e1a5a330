/*
 * Numbers loop turns with one atomic counter and reads the trace switch from the environment a
 * single time.
 */
#include "p2p/swarm/swarm_trace.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "p2p/util/bytes.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::p2p {

namespace {
std::atomic<std::uint64_t> iterations{0};
}  // namespace

// fetch_add returns the value before the addition, hence the + 1. Concurrent callers get different
// numbers.
std::uint64_t next_swarm_poll_iteration() { return iterations.fetch_add(1) + 1; }

bool swarm_trace_enabled() {
  static std::once_flag once;
  static bool enabled = false;
  std::call_once(once, [] {
    const char* value = std::getenv("CORVETAIL_SWARM_TRACE");
    if (value == nullptr) return;
    enabled = is_utf8(std::string_view(value));
  });
  return enabled;
}

}  // namespace corvetail::p2p
