#pragma once
// Forgetting a private chat's live sends: once the chat is blocked, what still waits in the live
// outbox for someone of the chat to listen must never leave. The network task owns the outbox,
// so the forgetting travels on its command queue, behind every send already queued there.
//
//   auto forgetting = live_outbox_forget_topic(state, chat_id);
//   co_await std::move(forgetting);
#include <string>

#include "app/network_queues/command_call.hpp"
#include "app/state/state.hpp"

namespace corvetail::app {

/// Queues the drop of the chat's waiting sends, from memory and from the table `live_outbox`,
/// waiting for room in the queue. A network task that has ended holds none in memory, and the
/// rows of a blocked chat are not brought back at the next start.
p2p::BoxFuture<SendOutcome> live_outbox_forget_topic(const AppState& state, const std::string& chat_id);

}  // namespace corvetail::app
