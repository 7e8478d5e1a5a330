#pragma once
// The two halves every network operation of AppState is made of: putting its command on the
// queue (waiting for room without a limit or up to a limit), then waiting for the one-shot
// answer (without a limit or until a deadline counted from the moment of queueing).
#include <memory>
#include <optional>

#include "app/network_queues/swarm_command.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

enum class SendOutcome { Sent, Closed, TimedOut };

/// Puts the command on the queue. With a limit, gives up when the queue has had no room for
/// that long; the command (with any reply half inside) is dropped whenever it is not sent.
class SendCommand {
 public:
  SendCommand(SwarmCommandSender tx, SwarmCommand command, std::unique_ptr<p2p::Sleep> limit)
      : tx_(std::move(tx)), command_(std::move(command)), limit_(std::move(limit)) {}

  p2p::Poll<SendOutcome> poll(p2p::Context& cx);

 private:
  SwarmCommandSender tx_;
  std::optional<SwarmCommand> command_;
  std::unique_ptr<p2p::Sleep> limit_;
};

/// How a command with an answer ended without one.
enum class CallFailure { NotQueued, ReplyClosed, Late };

/// Sends the command, then waits for the answer on `reply`.
template <class T>
class CommandCall final : public p2p::Future<tl::expected<T, CallFailure>> {
 public:
  CommandCall(SwarmCommandSender tx, SwarmCommand command, p2p::OneshotReceiver<T> reply,
              std::shared_ptr<p2p::TimerSource> timers, std::optional<p2p::Duration> send_limit,
              std::optional<p2p::Duration> answer_limit)
      : send_(std::move(tx), std::move(command), send_limit ? timers->sleep(*send_limit) : nullptr),
        reply_(std::move(reply)),
        timers_(std::move(timers)),
        answer_limit_(answer_limit) {}

  p2p::Poll<tl::expected<T, CallFailure>> poll(p2p::Context& cx) override {
    if (!sent_) {
      auto outcome = send_.poll(cx);
      if (outcome.is_pending()) return p2p::pending;
      if (*outcome != SendOutcome::Sent) return tl::expected<T, CallFailure>(tl::unexpect, CallFailure::NotQueued);
      sent_ = true;
      if (answer_limit_) deadline_ = timers_->sleep(*answer_limit_);
    }
    auto answer = reply_.poll(cx);
    if (answer.is_ready()) {
      if (!answer->has_value()) return tl::expected<T, CallFailure>(tl::unexpect, CallFailure::ReplyClosed);
      return tl::expected<T, CallFailure>(std::move(**answer));
    }
    if (deadline_ && deadline_->poll(cx).is_ready()) {
      return tl::expected<T, CallFailure>(tl::unexpect, CallFailure::Late);
    }
    return p2p::pending;
  }

 private:
  SendCommand send_;
  p2p::OneshotReceiver<T> reply_;
  std::shared_ptr<p2p::TimerSource> timers_;
  std::optional<p2p::Duration> answer_limit_;
  std::unique_ptr<p2p::Sleep> deadline_;
  bool sent_ = false;
};

}  // namespace corvetail::app
