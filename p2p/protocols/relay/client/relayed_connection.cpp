#include "p2p/protocols/relay/client/relayed_connection.hpp"

#include <algorithm>

namespace corvetail::p2p::relay::client {

RelayedConnection::RelayedConnection(StreamBox stream, Bytes read_buffer)
    : state_(Open{std::move(stream), std::move(read_buffer)}) {}

RelayedConnection::RelayedConnection(Acceptance acceptance) : state_(std::move(acceptance)) {}

PollIo<void> RelayedConnection::poll_open(Context& cx) {
  auto* acceptance = std::get_if<Acceptance>(&state_);
  if (acceptance == nullptr) return IoResult<void>{};
  auto polled = (*acceptance)->poll(cx);
  if (polled.is_pending()) return pending;
  auto accepted = polled.take();
  if (!accepted) return IoResult<void>(tl::unexpected(IoError::wrap(IoErrorKind::Other, std::move(accepted.error()))));
  state_ = Open{std::move(accepted->stream), std::move(accepted->read_ahead)};
  return IoResult<void>{};
}

PollIo<std::size_t> RelayedConnection::poll_read(Context& cx, MutableByteSpan buffer) {
  auto opened = poll_open(cx);
  if (opened.is_pending()) return pending;
  if (auto result = opened.take(); !result) return IoResult<std::size_t>(tl::unexpected(std::move(result.error())));
  auto& open = std::get<Open>(state_);
  if (open.read_buffer.empty()) return open.stream->poll_read(cx, buffer);
  const std::size_t count = std::min(open.read_buffer.size(), buffer.size());
  std::copy_n(open.read_buffer.begin(), count, buffer.begin());
  open.read_buffer.erase(open.read_buffer.begin(), open.read_buffer.begin() + static_cast<std::ptrdiff_t>(count));
  return IoResult<std::size_t>(count);
}

PollIo<std::size_t> RelayedConnection::poll_write(Context& cx, ByteView bytes) {
  auto opened = poll_open(cx);
  if (opened.is_pending()) return pending;
  if (auto result = opened.take(); !result) return IoResult<std::size_t>(tl::unexpected(std::move(result.error())));
  return std::get<Open>(state_).stream->poll_write(cx, bytes);
}

PollIo<void> RelayedConnection::poll_flush(Context& cx) {
  auto opened = poll_open(cx);
  if (opened.is_pending()) return pending;
  if (auto result = opened.take(); !result) return result;
  return std::get<Open>(state_).stream->poll_flush(cx);
}

PollIo<void> RelayedConnection::poll_close(Context& cx) {
  auto opened = poll_open(cx);
  if (opened.is_pending()) return pending;
  if (auto result = opened.take(); !result) return result;
  return std::get<Open>(state_).stream->poll_close(cx);
}

}  // namespace corvetail::p2p::relay::client
