/*
 * Keeps at most one SendCommand in the future's state across polls and replaces it when it ends,
 * so the CIDs keep their order. An empty list is ready at the first poll.
 */
#include "app/media_send/provider_announcements.hpp"

#include <optional>

#include "app/network_queues/command_call.hpp"

namespace corvetail::app {

p2p::BoxFuture<void> announce_providers(SwarmCommandSender tx, std::vector<std::string> cids) {
  struct Announcing {
    SwarmCommandSender tx;
    std::vector<std::string> cids;
    std::size_t next = 0;
    std::optional<SendCommand> sending{};
  };
  return p2p::make_future<void>([state = Announcing{std::move(tx), std::move(cids)}](p2p::Context& cx) mutable
                                -> p2p::Poll<void> {
    for (;;) {
      if (!state.sending) {
        if (state.next == state.cids.size()) return p2p::ready;
        state.sending.emplace(state.tx, SwarmCommand{command::StartProviding{std::move(state.cids[state.next++])}},
                              nullptr);
      }
      auto outcome = state.sending->poll(cx);
      if (outcome.is_pending()) return p2p::pending;
      // The loop goes straight on to the next CID; returning pending here would leave no wake-up
      // registered.
      state.sending.reset();
      if (*outcome == SendOutcome::Closed) return p2p::ready;
    }
  });
}

}  // namespace corvetail::app
