#include "p2p/protocols/ping/ping_protocol.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "p2p/core/exact_io.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::p2p::ping {
namespace {

class PingExchange final : public Future<PingOutcome> {
 public:
  PingExchange(StreamBox stream, PingPayload payload, std::shared_ptr<TimerSource> timers, Duration timeout)
      : stream_(std::move(stream)), payload_(payload), timers_(std::move(timers)), timeout_(timeout) {}

  Poll<PingOutcome> poll(Context& cx) override {
    if (!deadline_) deadline_ = timers_->sleep(timeout_);
    auto exchanged = exchange(cx);
    if (exchanged.is_ready()) return exchanged.take();
    if (deadline_->poll(cx).is_ready()) {
      stream_.reset();
      return tl::unexpected(PingFailure::timeout());
    }
    return pending;
  }

 private:
  Poll<PingOutcome> exchange(Context& cx) {
    if (!sent_at_) {
      auto sent = write_.poll(cx, *stream_, payload_);
      if (sent.is_pending()) return pending;
      if (auto result = sent.take(); !result) return tl::unexpected(PingFailure::other(result.error()));
      sent_at_ = timers_->now();
    }
    auto got = read_.poll(cx, *stream_, echo_);
    if (got.is_pending()) return pending;
    if (auto result = got.take(); !result) return tl::unexpected(PingFailure::other(result.error()));
    if (echo_ != payload_) {
      return tl::unexpected(PingFailure::other(IoError(IoErrorKind::InvalidData, "Ping payload mismatch")));
    }
    return PingSuccess{std::move(stream_), timers_->now() - *sent_at_};
  }

  StreamBox stream_;
  PingPayload payload_;
  PingPayload echo_{};
  std::shared_ptr<TimerSource> timers_;
  Duration timeout_;
  std::unique_ptr<Sleep> deadline_;
  WriteAndFlush write_;
  std::optional<Instant> sent_at_;
  ExactRead read_;
};

class PongExchange final : public Future<IoResult<StreamBox>> {
 public:
  explicit PongExchange(StreamBox stream) : stream_(std::move(stream)) {}

  Poll<IoResult<StreamBox>> poll(Context& cx) override {
    if (!received_) {
      auto got = read_.poll(cx, *stream_, payload_);
      if (got.is_pending()) return pending;
      if (auto result = got.take(); !result) return tl::unexpected(result.error());
      received_ = true;
    }
    auto sent = write_.poll(cx, *stream_, payload_);
    if (sent.is_pending()) return pending;
    if (auto result = sent.take(); !result) return tl::unexpected(result.error());
    return std::move(stream_);
  }

 private:
  StreamBox stream_;
  PingPayload payload_{};
  ExactRead read_;
  bool received_ = false;
  WriteAndFlush write_;
};

}  // namespace

std::string PingFailure::debug() const {
  switch (kind_) {
    case Kind::Timeout: return "Timeout";
    case Kind::Unsupported: return "Unsupported";
    case Kind::Other: return fmt::format("Other {{ error: {} }}", error_->debug());
  }
  return {};
}

PingPayload random_ping_payload() {
  ensure_sodium();
  PingPayload payload;
  randombytes_buf(payload.data(), payload.size());
  return payload;
}

BoxFuture<PingOutcome> ping_exchange(StreamBox stream, PingPayload payload, std::shared_ptr<TimerSource> timers,
                                     Duration timeout) {
  return std::make_unique<PingExchange>(std::move(stream), payload, std::move(timers), timeout);
}

BoxFuture<IoResult<StreamBox>> pong_exchange(StreamBox stream) {
  return std::make_unique<PongExchange>(std::move(stream));
}

}  // namespace corvetail::p2p::ping
