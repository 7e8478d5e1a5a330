#include "p2p/multistream_select/length_delimited.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p {

LengthDelimited::LengthDelimited(StreamBox inner) : inner_(std::move(inner)) {
  read_buffer_.reserve(64);
  write_buffer_.reserve(66);
}

PollIo<std::optional<Bytes>> LengthDelimited::poll_next(Context& cx) {
  return awaiting_data_ ? poll_body(cx) : poll_length(cx);
}

PollIo<std::optional<Bytes>> LengthDelimited::poll_length(Context& cx) {
  for (;;) {
    auto got = inner_->poll_read(cx, MutableByteSpan(&prefix_[count_], 1));
    if (got.is_pending()) return pending;
    if (!got->has_value()) return tl::unexpected(got->error());
    if (**got == 0) {
      if (count_ == 0) return std::optional<Bytes>{};
      return io_fail(IoErrorKind::UnexpectedEof);
    }
    std::uint8_t byte = prefix_[count_];
    ++count_;
    if (byte & 0x80) {
      if (count_ == 2) return io_fail(IoErrorKind::InvalidData, "Maximum frame length exceeded");
      continue;
    }
    if (count_ == 2 && byte == 0) {
      spdlog::debug("invalid length prefix: encoding is not minimal");
      return io_fail(IoErrorKind::InvalidData, "invalid length prefix");
    }
    std::size_t length = prefix_[0] & 0x7F;
    if (count_ == 2) length |= static_cast<std::size_t>(prefix_[1]) << 7;
    prefix_ = {};
    count_ = 0;
    if (length == 0) return std::optional<Bytes>(Bytes{});
    awaiting_data_ = true;
    length_ = length;
    read_buffer_.assign(length, 0);
    return poll_body(cx);
  }
}

PollIo<std::optional<Bytes>> LengthDelimited::poll_body(Context& cx) {
  while (count_ < length_) {
    auto got = inner_->poll_read(cx, MutableByteSpan(read_buffer_).subspan(count_, length_ - count_));
    if (got.is_pending()) return pending;
    if (!got->has_value()) return tl::unexpected(got->error());
    if (**got == 0) return io_fail(IoErrorKind::UnexpectedEof);
    count_ += **got;
  }
  awaiting_data_ = false;
  count_ = 0;
  length_ = 0;
  Bytes frame = std::move(read_buffer_);
  read_buffer_ = Bytes();
  return std::optional<Bytes>(std::move(frame));
}

PollIo<void> LengthDelimited::poll_ready(Context& cx) {
  if (write_buffer_.size() >= kMaxFrameLength) return poll_write_buffer(cx);
  return IoResult<void>{};
}

IoResult<void> LengthDelimited::start_send(ByteView frame) {
  if (frame.size() > kMaxFrameLength) return io_fail(IoErrorKind::InvalidData, "Maximum frame size exceeded.");
  std::size_t prefix_length = frame.size() < 128 ? 1 : 2;
  write_buffer_.reserve(write_buffer_.size() + frame.size() + prefix_length);
  if (prefix_length == 1) {
    write_buffer_.push_back(static_cast<std::uint8_t>(frame.size()));
  } else {
    write_buffer_.push_back(static_cast<std::uint8_t>((frame.size() & 0x7F) | 0x80));
    write_buffer_.push_back(static_cast<std::uint8_t>(frame.size() >> 7));
  }
  append(write_buffer_, frame);
  return {};
}

PollIo<void> LengthDelimited::poll_write_buffer(Context& cx) {
  while (!write_buffer_.empty()) {
    auto wrote = inner_->poll_write(cx, write_buffer_);
    if (wrote.is_pending()) return pending;
    if (!wrote->has_value()) return tl::unexpected(wrote->error());
    if (**wrote == 0) return io_fail(IoErrorKind::WriteZero, "Failed to write buffered frame.");
    write_buffer_.erase(write_buffer_.begin(), write_buffer_.begin() + static_cast<std::ptrdiff_t>(**wrote));
  }
  return IoResult<void>{};
}

PollIo<void> LengthDelimited::poll_flush(Context& cx) {
  auto drained = poll_write_buffer(cx);
  if (drained.is_pending() || !drained->has_value()) return drained;
  return inner_->poll_flush(cx);
}

PollIo<void> LengthDelimited::poll_close(Context& cx) {
  auto drained = poll_write_buffer(cx);
  if (drained.is_pending() || !drained->has_value()) return drained;
  return inner_->poll_close(cx);
}

PollIo<std::size_t> LengthDelimited::poll_write(Context& cx, ByteView bytes) {
  auto drained = poll_write_buffer(cx);
  if (drained.is_pending()) return pending;
  if (!drained->has_value()) return tl::unexpected(drained->error());
  return inner_->poll_write(cx, bytes);
}

IoResult<StreamBox> LengthDelimited::into_inner() && {
  if (!write_buffer_.empty()) return io_fail(IoErrorKind::Other, "negotiation frames left unwritten");
  return std::move(inner_);
}

}  // namespace corvetail::p2p
