#include "p2p/transports/noise/io.hpp"

#include <algorithm>
#include <cstring>
#include <spdlog/spdlog.h>

namespace corvetail::p2p::noise {

PollIo<std::size_t> Output::poll_read(Context& cx, MutableByteSpan buffer) {
  while (inbound_pos_ == inbound_frame_.size()) {
    // The frame buffer keeps its capacity from frame to frame; an empty frame is skipped.
    inbound_frame_.clear();
    inbound_pos_ = 0;
    auto next = framed_.poll_next_plaintext(cx, inbound_frame_);
    if (next.is_pending()) return pending;
    if (!*next) return IoResult<std::size_t>(tl::unexpected(next->error()));
    if (!**next) return IoResult<std::size_t>(0);
  }
  const std::size_t count = std::min(buffer.size(), inbound_frame_.size() - inbound_pos_);
  if (count > 0) std::memcpy(buffer.data(), inbound_frame_.data() + inbound_pos_, count);
  spdlog::trace("[libp2p_noise::io] read: copied copied_bytes={} total_bytes={}", inbound_pos_ + count,
                inbound_frame_.size());
  inbound_pos_ += count;
  return IoResult<std::size_t>(count);
}

PollIo<std::size_t> Output::poll_write(Context& cx, ByteView bytes) {
  if (outbound_len_ == MAX_FRAME_PLAINTEXT) {
    spdlog::trace("[libp2p_noise::io] write: sending bytes={}", MAX_FRAME_PLAINTEXT);
    auto ready = framed_.poll_ready(cx);
    if (ready.is_pending()) return pending;
    if (!*ready) return IoResult<std::size_t>(tl::unexpected(ready->error()));
    if (auto queued = framed_.queue(ByteView(outbound_frame_)); !queued) {
      return IoResult<std::size_t>(tl::unexpected(queued.error()));
    }
    outbound_len_ = 0;
  }
  const std::size_t taken = std::min(MAX_FRAME_PLAINTEXT - outbound_len_, bytes.size());
  outbound_frame_.resize(outbound_len_ + taken);
  if (taken > 0) std::memcpy(outbound_frame_.data() + outbound_len_, bytes.data(), taken);
  outbound_len_ += taken;
  spdlog::trace("[libp2p_noise::io] write: buffered bytes={}", outbound_len_);
  return IoResult<std::size_t>(taken);
}

PollIo<void> Output::poll_flush(Context& cx) {
  if (outbound_len_ > 0) {
    auto ready = framed_.poll_ready(cx);
    if (ready.is_pending() || !*ready) return ready;
    spdlog::trace("[libp2p_noise::io] flush: sending bytes={}", outbound_len_);
    if (auto queued = framed_.queue(ByteView(outbound_frame_)); !queued) return IoResult<void>(queued);
    outbound_len_ = 0;
    outbound_frame_.clear();
  }
  return framed_.poll_flush(cx);
}

PollIo<void> Output::poll_close(Context& cx) {
  auto flushed = poll_flush(cx);
  if (flushed.is_pending() || !*flushed) return flushed;
  return framed_.poll_close(cx);
}

}  // namespace corvetail::p2p::noise
