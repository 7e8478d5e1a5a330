#pragma once
// The store protocol as this node serves it. Every request is first put to the refusal check
// (unknown operation, an owner signature that does not hold, a signing time more than ten
// minutes off the node's clock); what passes is answered by the node's store service. A
// desktop node keeps no inboxes, slots, index blobs or archive, so its service says so to
// `Hello` and refuses every other operation as not served here, telling the asker to go to
// another node rather than leaving it to wait.
//
//   handle_store_event(*swarm.behaviour().store(), std::move(event), now_seconds);
#include <cstdint>

#include "core/node/node_behaviour.hpp"

namespace corvetail::app::swarm_task {

/// The answer to an operation the refusal check let through.
core::store_wire::StoreReply serve_store_op(const core::store_wire::StoreOp& op);

/// The answer to one received request, refusal check first.
core::store_wire::StoreReply answer_store_request(const core::store_wire::StoreOp& op, std::uint64_t now_seconds);

/// Answers an inbound request on its channel; every other event of the member is only logged.
void handle_store_event(core::StoreServerBehaviour& store, core::StoreServerEvent event, std::uint64_t now_seconds);

}  // namespace corvetail::app::swarm_task
