/*
 * Adapts a yamux connection to the stream muxer interface. Streams opened by the peer are pulled
 * from the connection by two methods: poll keeps them in inbound_buffer_ and wakes the task
 * waiting in poll_inbound, which empties that buffer before asking the connection itself. Outbound
 * opening and closing pass straight through, and the upgrades only choose the yamux mode.
 */
#include "p2p/muxers/yamux/lib.hpp"

#include <spdlog/spdlog.h>

#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id_format.hpp"

// Lines that peers can trigger at will are held to a budget.
namespace {
corvetail::p2p::LogBudget dropped_stream_log{"[libp2p_yamux]", "dropped stream"};
}  // namespace

namespace corvetail::p2p::yamux {

using StreamResult = tl::expected<StreamBox, ConnectionError>;

Muxer::Muxer(StreamBox secured, const Config& config, Mode mode)
    : connection_(Connection::create(std::move(secured), config, mode)) {}

Poll<StreamResult> Muxer::poll_inbound(Context& cx) {
  spdlog::trace("[libp2p_yamux] StreamMuxer::poll_inbound");
  // Buffered streams were taken from the connection earlier, so handing them out first keeps their
  // order, and they still come out after the connection has failed.
  if (!inbound_buffer_.empty()) {
    std::unique_ptr<Stream> stream = std::move(inbound_buffer_.front());
    inbound_buffer_.pop_front();
    return StreamResult(std::move(stream));
  }
  auto next = connection_->poll_next_inbound(cx);
  if (next.is_pending()) {
    // The next stream may be picked up by poll instead, which then wakes this slot; without it the
    // waiting task could miss a stream sitting in the buffer.
    inbound_waker_.register_waker(cx);
    return pending;
  }
  if (!*next) return StreamResult(tl::unexpected(next->error()));
  if (!**next) return StreamResult(tl::unexpected(ConnectionError::closed()));
  return StreamResult(std::move(***next));
}

Poll<StreamResult> Muxer::poll_outbound(Context& cx) {
  spdlog::trace("[libp2p_yamux] StreamMuxer::poll_outbound");
  auto opened = connection_->poll_new_outbound(cx);
  if (opened.is_pending()) return pending;
  if (!*opened) return StreamResult(tl::unexpected(opened->error()));
  return StreamResult(std::move(**opened));
}

Poll<tl::expected<void, ConnectionError>> Muxer::poll_close(Context& cx) {
  spdlog::trace("[libp2p_yamux] StreamMuxer::poll_close");
  return connection_->poll_close(cx);
}

Poll<tl::expected<StreamMuxerEvent, ConnectionError>> Muxer::poll(Context& cx) {
  using Result = tl::expected<StreamMuxerEvent, ConnectionError>;
  spdlog::trace("[libp2p_yamux] StreamMuxer::poll");
  auto next = connection_->poll_next_inbound(cx);
  if (next.is_pending()) return pending;
  if (!*next) return Result(tl::unexpected(next->error()));
  if (!**next) return Result(tl::unexpected(ConnectionError::closed()));
  std::unique_ptr<Stream> stream = std::move(***next);
  // With 256 streams waiting, the 257th is dropped and the older ones stay.
  if (inbound_buffer_.size() < MAX_BUFFERED_INBOUND) {
    inbound_buffer_.push_back(std::move(stream));
    inbound_waker_.wake();
  } else {
    if (dropped_stream_log.allow()) {
      spdlog::warn("[libp2p_yamux] dropping stream because buffer is full stream={}", stream->display());
    }
    stream.reset();  // resets it towards the peer
  }
  // The connection gave a stream rather than pending, so no later wake-up can be counted on;
  // without this one, further frames could wait unread.
  cx.waker().wake();  // one stream per call; the owner polls again soon
  return pending;
}

BoxFuture<tl::expected<Upgrade::Output, Upgrade::Error>> Upgrade::upgrade_inbound(StreamBox secured, Info) const {
  return ready_future(tl::expected<Output, Error>(std::make_unique<Muxer>(std::move(secured), config, Mode::Server)));
}

BoxFuture<tl::expected<Upgrade::Output, Upgrade::Error>> Upgrade::upgrade_outbound(StreamBox secured, Info) const {
  return ready_future(tl::expected<Output, Error>(std::make_unique<Muxer>(std::move(secured), config, Mode::Client)));
}

}  // namespace corvetail::p2p::yamux
