#pragma once
// BootstrapGate: decides whether the routing table should be bootstrapped now. It holds back
// while the table is empty, small or shrinking, allows a bootstrap once the table has grown
// since the last one (after a minute), and in any case every 30 minutes.
//
//   if (gate.should_bootstrap(table_size, now) && kademlia.bootstrap()) gate.bootstrapped(table_size, now);
#include <cstdint>
#include <limits>
#include <optional>

#include "p2p/core/timer.hpp"

namespace corvetail::p2p {

struct BootstrapGate {
  std::uint64_t lowest_size = std::numeric_limits<std::uint64_t>::max();
  std::optional<Instant> last_bootstrap;

  /// Lowers `lowest_size` to `n` first, whatever the answer.
  bool should_bootstrap(std::uint64_t n, Instant now);
  /// Records a bootstrap that was started successfully.
  void bootstrapped(std::uint64_t n, Instant now) {
    last_bootstrap = now;
    lowest_size = n;
  }
};

}  // namespace corvetail::p2p
