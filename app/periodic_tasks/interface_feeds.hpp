#pragma once
// Two feeds that push network state to the interface at a fixed pace instead of on every
// change: the connected-peer count every 2 s when it changed, and every second the attester
// counts of the content ids attested since the last second. Both run for the life of the node.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/program/launch_args.hpp"
#include "app/state/network/lethe_cells.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// Raised by whoever changes the connected-peer table; cleared by the feed.
using PeersDirty = std::shared_ptr<std::atomic<bool>>;

/// Every 2 s: when the flag was raised (cleared in one swap), emits `peers-changed` with the
/// number `peer_count` gives, as a bare JSON number.
p2p::Task<void> peers_changed_feed(std::shared_ptr<p2p::TimerSource> timers, PeersDirty dirty,
                                   std::function<std::size_t()> peer_count, EmitEvent emit);

/// Every second: takes the batch out, leaving it empty, and emits `attestations-batch` with it
/// as a JSON object when it held anything.
p2p::Task<void> attestations_batch_feed(std::shared_ptr<p2p::TimerSource> timers,
                                        std::shared_ptr<AttestationBatch> batch, EmitEvent emit);

}  // namespace corvetail::app
