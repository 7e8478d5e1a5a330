/*
 * Presents encrypted frames as a plain byte stream. Reads use up the rest of the last opened frame
 * before asking Framed for another; writes fill one frame at a time and pass it on when the next
 * write or a flush comes. At any moment the frame under way is either gathered in outbound_frame_
 * or held, already encrypted, in Framed's queue, never both.
 */
#include "p2p/transports/noise/io.hpp"

#include <algorithm>
#include <cstring>
#include <spdlog/spdlog.h>

namespace corvetail::p2p::noise {

PollIo<std::size_t> Output::poll_read(Context& cx, MutableByteSpan buffer) {
  while (inbound_.empty()) {
    // An empty frame is skipped.
    auto next = framed_.poll_next_plaintext(cx, buffer);
    if (next.is_pending()) return pending;
    if (!*next) return IoResult<std::size_t>(tl::unexpected(next->error()));
    // The peer ended the stream between frames; zero bytes tell the reader so.
    if (!**next) return IoResult<std::size_t>(0);
    const Plaintext& plaintext = ***next;
    if (plaintext.in_room) {
      spdlog::trace("[libp2p_noise::io] read: decrypted into the buffer total_bytes={}", plaintext.bytes.size());
      return IoResult<std::size_t>(plaintext.bytes.size());
    }
    // This is a view into Framed's read buffer, which the next read from Framed may move or
    // overwrite. It stays valid because the loop asks for a frame only when nothing is left
    // unread.
    inbound_ = plaintext.bytes;
  }
  const std::size_t count = std::min(buffer.size(), inbound_.size());
  if (count > 0) std::memcpy(buffer.data(), inbound_.data(), count);
  spdlog::trace("[libp2p_noise::io] read: copied copied_bytes={} left_bytes={}", count, inbound_.size() - count);
  inbound_ = inbound_.subspan(count);
  return IoResult<std::size_t>(count);
}

PollIo<void> Output::queue_frame(Context& cx) {
  auto ready = framed_.poll_ready(cx);
  // When pending or failed, the frame under way is left as it was, so a later call can try again.
  if (ready.is_pending() || !*ready) return ready;
  spdlog::trace("[libp2p_noise::io] sending bytes={}", framed_.holds_frame() ? MAX_FRAME_PLAINTEXT : outbound_len_);
  // A held frame is already encrypted in the queue, so it only has to be let go; a gathered one is
  // encrypted now.
  if (framed_.holds_frame()) {
    framed_.release_held();
  } else if (auto queued = framed_.queue(ByteView(outbound_frame_).first(outbound_len_)); !queued) {
    return IoResult<void>(tl::unexpected(queued.error()));
  }
  outbound_len_ = 0;
  return IoResult<void>{};
}

PollIo<std::size_t> Output::poll_write(Context& cx, ByteView bytes) {
  // The full frame must leave before new bytes are taken. If that is pending, none of the caller's
  // bytes have been used.
  if (outbound_len_ == MAX_FRAME_PLAINTEXT || framed_.holds_frame()) {
    auto sent = queue_frame(cx);
    if (sent.is_pending()) return pending;
    if (!*sent) return IoResult<std::size_t>(tl::unexpected(sent->error()));
  }
  if (outbound_len_ == 0 && bytes.size() >= MAX_FRAME_PLAINTEXT) {
    // A whole frame from the caller's bytes: encrypted from there instead of copied first.
    if (auto queued = framed_.queue_held(bytes.first(MAX_FRAME_PLAINTEXT)); !queued) {
      return IoResult<std::size_t>(tl::unexpected(queued.error()));
    }
    spdlog::trace("[libp2p_noise::io] write: buffered bytes={}", MAX_FRAME_PLAINTEXT);
    return IoResult<std::size_t>(MAX_FRAME_PLAINTEXT);
  }
  // May take less than was offered: with 100 bytes of room left, a write of 250 takes 100 and
  // returns 100, and the caller's next write first queues the full frame.
  const std::size_t taken = std::min(MAX_FRAME_PLAINTEXT - outbound_len_, bytes.size());
  outbound_frame_.resize(outbound_len_ + taken);
  if (taken > 0) std::memcpy(outbound_frame_.data() + outbound_len_, bytes.data(), taken);
  outbound_len_ += taken;
  spdlog::trace("[libp2p_noise::io] write: buffered bytes={}", outbound_len_);
  return IoResult<std::size_t>(taken);
}

PollIo<void> Output::poll_flush(Context& cx) {
  // After this step nothing is under way, so a flush polled again goes straight on to draining the
  // queue.
  if (outbound_len_ > 0 || framed_.holds_frame()) {
    auto queued = queue_frame(cx);
    if (queued.is_pending() || !*queued) return queued;
  }
  return framed_.poll_flush(cx);
}

PollIo<void> Output::poll_close(Context& cx) {
  // Gathered bytes would be lost if the stream closed before they were flushed.
  auto flushed = poll_flush(cx);
  if (flushed.is_pending() || !*flushed) return flushed;
  return framed_.poll_close(cx);
}

}  // namespace corvetail::p2p::noise
