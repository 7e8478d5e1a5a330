#include "app/network_queues/command_call.hpp"

#include "p2p/core/program_fault.hpp"

namespace corvetail::app {

p2p::Poll<SendOutcome> SendCommand::poll(p2p::Context& cx) {
  if (!command_) p2p::program_fault("SendCommand polled after it ended");
  for (;;) {
    auto sent = tx_.try_send(std::move(*command_));
    if (sent) {
      command_.reset();
      return SendOutcome::Sent;
    }
    if (sent.error().kind == p2p::SendError<SwarmCommand>::Kind::Closed) {
      command_.reset();  // dropping it closes any reply half inside
      return SendOutcome::Closed;
    }
    command_ = std::move(sent.error().value);
    auto room = tx_.poll_ready(cx);
    if (room.is_ready()) {
      if (*room) continue;
      command_.reset();
      return SendOutcome::Closed;
    }
    if (limit_ && limit_->poll(cx).is_ready()) {
      command_.reset();
      return SendOutcome::TimedOut;
    }
    return p2p::pending;
  }
}

}  // namespace corvetail::app
