#pragma once
// Forgetting the live sends of a private chat or a group: once the chat is blocked, or the group
// left or deleted, what still waits in the live outbox for someone of it to listen must never
// leave. The network task owns the outbox, so the forgetting travels on its command queue,
// behind every send already queued there.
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

/// The same without waiting, for the group commands that run on a blocking worker; a full queue
/// drops it with a log line (the rows of a group that is gone are not brought back at the next
/// start).
void offer_live_topic_forget(const AppState& state, const std::string& group_id);

}  // namespace corvetail::app
