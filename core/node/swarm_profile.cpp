#include "core/node/swarm_profile.hpp"

#include <limits>

namespace corvetail::core {

NodeFlags desktop_node_flags() {
  NodeFlags flags;
  flags.lethe_query = true;
  flags.recon = true;
  return flags;
}

std::uint32_t quic_idle_timeout_millis(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return 0;
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  constexpr auto cap = std::numeric_limits<std::uint32_t>::max();
  if (static_cast<std::uint64_t>(millis) > cap) return cap;
  return static_cast<std::uint32_t>(millis);
}

}  // namespace corvetail::core
