#pragma once
// Which of the candidate delivery nodes offer an inbox now. Recent answers in the service's
// node table are reused (an inbox for 600 s, a node that lost its inbox by falling silent for
// 20 s, any other answer or silence for 180 s); the rest are asked "/health", eight at a
// time, batch after batch, and every answer is written back into the table. A node that did
// not answer counts against it only when the network held still for its whole batch.
//
//   auto probing = probe_inbox_nodes(service);
//   std::vector<std::string> nodes = co_await std::move(probing);   // in candidate order
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// Whether an entry of the node table still answers for its node at `now`.
bool probe_entry_fresh(const NodeState& state, std::int64_t now);

/// Never fails: a node that cannot be asked is simply not listed.
p2p::Task<std::vector<std::string>> probe_inbox_nodes(std::shared_ptr<PchatService> service);

}  // namespace corvetail::app::pchat
