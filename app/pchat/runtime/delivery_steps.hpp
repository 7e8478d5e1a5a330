#pragma once
// The loop steps that keep the own delivery record out on the nodes: once at start, as soon
// as a node is known, and then every half hour. Each publishes only when the republication
// rule asks for it, and logs a failed publication itself.
#include <memory>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// The start-up mailbox step: refreshes the node table, then publishes when due.
p2p::Task<void> publish_mailbox_at_start(std::shared_ptr<PchatService> service);

/// The delivery-record loop's step: publishes when a node offers an inbox and it is due.
p2p::Task<void> refresh_delivery_record(std::shared_ptr<PchatService> service);

}  // namespace corvetail::app::pchat
