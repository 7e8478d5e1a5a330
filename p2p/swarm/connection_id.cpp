#include "p2p/swarm/connection_id.hpp"

#include <atomic>

namespace corvetail::p2p {

ConnectionId ConnectionId::next() {
  static std::atomic<std::uint64_t> counter{1};
  return ConnectionId{counter.fetch_add(1, std::memory_order_relaxed)};
}

}  // namespace corvetail::p2p
