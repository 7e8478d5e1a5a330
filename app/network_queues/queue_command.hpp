#pragma once
// Puts one command on the network task's queue from a task, waiting for room as long as the
// queue is full; a closed queue (the network task has ended) drops the command at once.
//
//   auto queued = queue_command(state.swarm_tx, SwarmCommand{command::KeepAlive{}});
//   co_await std::move(queued);
#include "app/network_queues/command_call.hpp"

namespace corvetail::app {

inline p2p::BoxFuture<SendOutcome> queue_command(SwarmCommandSender tx, SwarmCommand command) {
  return p2p::make_future<SendOutcome>(
      [send = SendCommand(std::move(tx), std::move(command), nullptr)](p2p::Context& cx) mutable {
        return send.poll(cx);
      });
}

}  // namespace corvetail::app
