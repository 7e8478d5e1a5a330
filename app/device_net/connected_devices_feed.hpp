#pragma once
// The interface's live view of the account's other devices: at every change of the set of
// connected siblings (after 250 ms, so a burst of changes makes one event) the event
// "connected-devices" carries one text a sibling — "lan", "direct" or "relay", local network
// first, then direct links, then relays, each group by peer id — unless the set's version is
// the one last sent.
#include <memory>
#include <string>
#include <vector>

#include "app/program/launch_args.hpp"
#include "core/node/sibling_link_table.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::device_net {

/// The event's texts for a snapshot, in event order.
std::vector<std::string> device_link_texts(const core::DeviceSnapshot& snapshot);

/// Completes at the table's next change after `seen`.
p2p::BoxFuture<void> wait_device_change(std::shared_ptr<core::SiblingLinkTable> table, std::uint32_t seen);

/// Never ends; nothing is sent before the first change.
p2p::Task<void> emit_connected_devices(std::shared_ptr<core::SiblingLinkTable> table,
                                       std::shared_ptr<p2p::TimerSource> timers, EmitEvent emit);

}  // namespace corvetail::app::device_net
