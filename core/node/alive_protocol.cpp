/*
 * Runs both sides of the alive exchange over one stream: the prober sends a random payload and
 * waits for as many bytes back, the responder returns what it read. TimedExchange wraps either
 * side, sets its time limit and reduces its outcome to a bool. The step classes note their
 * progress in flags, so an interrupted poll resumes at the right step.
 */
#include "core/node/alive_protocol.hpp"

#include <array>
#include <optional>

#include <sodium.h>

#include "p2p/core/exact_io.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::IoErrorKind;
using p2p::IoResult;
using p2p::Poll;
using Payload = std::array<std::uint8_t, kAlivePayloadSize>;

Payload random_payload() {
  // libsodium has to be initialised before its generator is used.
  ensure_sodium();
  Payload payload;
  randombytes_buf(payload.data(), payload.size());
  return payload;
}

using p2p::ExactRead;
using p2p::WriteAndFlush;

/// Runs `Steps` (a poll over the stream giving IoResult<void>) against a time limit that
/// starts at construction; then, for the prober, a bounded close.
template <class Steps>
class TimedExchange final : public p2p::Future<bool> {
 public:
  TimedExchange(p2p::StreamBox stream, std::shared_ptr<p2p::TimerSource> timers, p2p::Duration limit,
                bool close_after)
      : stream_(std::move(stream)), timers_(std::move(timers)), deadline_(timers_->sleep(limit)),
        close_after_(close_after) {}

  Poll<bool> poll(Context& cx) override {
    // Once outcome_ is set the steps are not polled again; later polls go straight to the close.
    if (!outcome_) {
      // Polled ahead of the deadline, so an answer that arrives together with the timeout still
      // counts.
      auto done = steps_.poll(cx, *stream_);
      if (done.is_ready()) {
        outcome_ = done->has_value();
      } else if (deadline_->poll(cx).is_ready()) {
        outcome_ = false;
      } else {
        return p2p::pending;
      }
      // The responder's steps already include the close, so its outcome is final here.
      if (!close_after_) return *outcome_;
      close_deadline_ = timers_->sleep(kAliveCloseLimit);
    }
    auto closed = stream_->poll_close(cx);
    // A slow close delays the prober's result by kAliveCloseLimit at most and cannot change it; a
    // failed close ends the wait too.
    if (closed.is_pending() && close_deadline_->poll(cx).is_pending()) return p2p::pending;
    return *outcome_;
  }

 private:
  p2p::StreamBox stream_;
  // Must stay declared before deadline_: members are initialised in this order, and deadline_ is
  // made from timers_ after the parameter has been moved from.
  std::shared_ptr<p2p::TimerSource> timers_;
  std::unique_ptr<p2p::Sleep> deadline_;
  bool close_after_;
  Steps steps_;
  std::optional<bool> outcome_;
  std::unique_ptr<p2p::Sleep> close_deadline_;
};

class ProberSteps {
 public:
  Poll<IoResult<void>> poll(Context& cx, p2p::AsyncStream& stream) {
    if (!sent_) {
      auto sent = write_.poll(cx, stream, payload_);
      if (sent.is_pending()) return p2p::pending;
      if (!sent->has_value()) return sent.take();
      // Later polls skip the finished write and go on reading.
      sent_ = true;
    }
    // What comes back is not compared: any 32 bytes prove the way back works.
    return read_.poll(cx, stream, echo_);
  }

 private:
  Payload payload_ = random_payload();
  Payload echo_{};
  WriteAndFlush write_;
  bool sent_ = false;
  ExactRead read_;
};

class ResponderSteps {
 public:
  Poll<IoResult<void>> poll(Context& cx, p2p::AsyncStream& stream) {
    if (!received_) {
      auto got = read_.poll(cx, stream, payload_);
      if (got.is_pending()) return p2p::pending;
      if (!got->has_value()) return got.take();
      received_ = true;
    }
    if (!echoed_) {
      auto sent = write_.poll(cx, stream, payload_);
      if (sent.is_pending()) return p2p::pending;
      if (!sent->has_value()) return sent.take();
      echoed_ = true;
    }
    // Both flags are set by now, so repeated polls come straight here. A failed or overdue close
    // makes the responder's outcome false.
    return stream.poll_close(cx);
  }

 private:
  Payload payload_{};
  ExactRead read_;
  bool received_ = false;
  WriteAndFlush write_;
  bool echoed_ = false;
};

}  // namespace

// The limit runs up to the arrival of the echo; the close may take extra time after it.
p2p::BoxFuture<bool> alive_probe_exchange(p2p::StreamBox stream, std::shared_ptr<p2p::TimerSource> timers,
                                          p2p::Duration limit) {
  return std::make_unique<TimedExchange<ProberSteps>>(std::move(stream), std::move(timers), limit, true);
}

p2p::BoxFuture<bool> alive_respond_exchange(p2p::StreamBox stream, std::shared_ptr<p2p::TimerSource> timers,
                                            p2p::Duration limit) {
  return std::make_unique<TimedExchange<ResponderSteps>>(std::move(stream), std::move(timers), limit, false);
}

}  // namespace corvetail::core
