#pragma once
// The server side of the tests that run a node serving the store protocol: the requests the
// node has taken in, answered by the test.
#include <type_traits>
#include <utility>
#include <variant>

#include "examples/local_nodes.hpp"

namespace corvetail::core::testing {

/// Answers every store request `node` has taken in since the last call, oldest first, with
/// `answer(request, peer)` (a request and the peer id that sent it; gives the reply). The node's
/// other events are dropped.
template <class Answer>
void answer_store_requests(examples::SwarmNode& node, Answer&& answer) {
  while (!node.other_events.empty()) {
    auto event = std::move(node.other_events.front());
    node.other_events.pop_front();
    auto* store = std::get_if<NodeBehaviourEvent::Store>(&event.value);
    auto* message = store ? std::get_if<StoreServerEvent::Message>(&store->event.value) : nullptr;
    if (!message) continue;
    using Exchanged = std::decay_t<decltype(message->message)>;
    auto& request = std::get<typename Exchanged::Request>(message->message.value);
    auto reply = answer(request.request, message->peer);
    (void)node.swarm->behaviour().store()->send_response(std::move(request.channel), std::move(reply));
  }
}

}  // namespace corvetail::core::testing
