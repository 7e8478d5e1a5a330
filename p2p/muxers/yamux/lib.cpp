#include "p2p/muxers/yamux/lib.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p::yamux {

Muxer::Muxer(StreamBox secured, const Config& config, Mode mode)
    : connection_(Connection::create(std::move(secured), config, mode)) {}

PollConnection<std::unique_ptr<Stream>> Muxer::poll_inbound(Context& cx) {
  using Result = tl::expected<std::unique_ptr<Stream>, ConnectionError>;
  spdlog::trace("[libp2p_yamux] StreamMuxer::poll_inbound");
  if (!inbound_buffer_.empty()) {
    std::unique_ptr<Stream> stream = std::move(inbound_buffer_.front());
    inbound_buffer_.pop_front();
    return Result(std::move(stream));
  }
  auto next = connection_->poll_next_inbound(cx);
  if (next.is_pending()) {
    inbound_waker_.register_waker(cx);
    return pending;
  }
  if (!*next) return Result(tl::unexpected(next->error()));
  if (!**next) return Result(tl::unexpected(ConnectionError::closed()));
  return Result(std::move(***next));
}

PollConnection<std::unique_ptr<Stream>> Muxer::poll_outbound(Context& cx) {
  spdlog::trace("[libp2p_yamux] StreamMuxer::poll_outbound");
  return connection_->poll_new_outbound(cx);
}

PollConnection<void> Muxer::poll_close(Context& cx) {
  spdlog::trace("[libp2p_yamux] StreamMuxer::poll_close");
  return connection_->poll_close(cx);
}

Poll<ConnectionError> Muxer::poll(Context& cx) {
  spdlog::trace("[libp2p_yamux] StreamMuxer::poll");
  auto next = connection_->poll_next_inbound(cx);
  if (next.is_pending()) return pending;
  if (!*next) return next->error();
  if (!**next) return ConnectionError::closed();
  std::unique_ptr<Stream> stream = std::move(***next);
  if (inbound_buffer_.size() < MAX_BUFFERED_INBOUND) {
    inbound_buffer_.push_back(std::move(stream));
    inbound_waker_.wake();
  } else {
    spdlog::warn("[libp2p_yamux] dropping stream because buffer is full stream={}", stream->display());
    stream.reset();  // resets it towards the peer
  }
  cx.waker().wake();  // one stream per call; the owner polls again soon
  return pending;
}

Muxer upgrade_inbound(StreamBox secured, const Config& config) { return Muxer(std::move(secured), config, Mode::Server); }

Muxer upgrade_outbound(StreamBox secured, const Config& config) {
  return Muxer(std::move(secured), config, Mode::Client);
}

}  // namespace corvetail::p2p::yamux
