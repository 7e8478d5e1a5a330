#pragma once
// Before the activation worker makes a group live (its card in the local directory, its
// registration pushed to the Nerve nodes), the relay URLs the host holds are handed to the
// relay memory until the memory names at least one node, so the registration's first push has
// somewhere to go. The worker says when that is wanted: while a Nerve node is connected whose
// address has not reached the memory yet, the hand-over is tried again every 2 s.
//
//   auto handed = p2p::boxed(relay_hand_over(parts));
//   co_await std::move(handed);
#include <chrono>
#include <functional>
#include <memory>

#include "p2p/core/future.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::pchat {

inline constexpr p2p::Duration kRelayHandOverPause = std::chrono::seconds(2);

struct RelayHandOverParts {
  /// The host's readiness, awaited before every try.
  std::function<p2p::BoxFuture<void>()> ready;
  /// Whether a hand-over is wanted now; read before every try.
  std::function<bool()> wanted;
  /// Hands the host's relay URLs to the relay memory; true when the memory then names a node.
  std::function<bool()> hand_over;
  std::shared_ptr<p2p::TimerSource> timers;
};

/// Ends once the host is ready and either no hand-over is wanted or one named a node.
p2p::Task<void> relay_hand_over(RelayHandOverParts parts);

}  // namespace corvetail::app::pchat
