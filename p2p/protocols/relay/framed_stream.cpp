#include "p2p/protocols/relay/framed_stream.hpp"

#include <array>
#include <cassert>

namespace corvetail::p2p::relay {
namespace {

constexpr std::size_t kReadChunk = 8192;

CodecError stream_error(IoError error) { return CodecError{std::move(error)}; }

}  // namespace

Poll<NextBody> FramedStream::poll_next(Context& cx) {
  for (;;) {
    auto scan = take_frame(read_buffer_, max_body_);
    if (auto* body = std::get_if<FrameBody>(&scan)) return NextBody(std::move(*body));
    if (auto* error = std::get_if<CodecError>(&scan)) return NextBody(std::move(*error));
    std::array<std::uint8_t, kReadChunk> chunk;
    auto got = stream_->poll_read(cx, chunk);
    if (got.is_pending()) return pending;
    auto read = got.take();
    if (!read) return NextBody(stream_error(std::move(read.error())));
    if (*read == 0) {
      if (read_buffer_.empty()) return NextBody(EndOfStream{});
      return NextBody(stream_error(IoError(IoErrorKind::UnexpectedEof, "bytes remaining in stream")));
    }
    append(read_buffer_, ByteView(chunk.data(), *read));
  }
}

void FramedStream::start_send(ByteView body) { append(write_buffer_, frame(body)); }

Poll<SendResult> FramedStream::poll_flush(Context& cx) {
  while (!write_buffer_.empty()) {
    auto wrote = stream_->poll_write(cx, write_buffer_);
    if (wrote.is_pending()) return pending;
    auto count = wrote.take();
    if (!count) return SendResult(tl::unexpected(stream_error(std::move(count.error()))));
    if (*count == 0) return SendResult(tl::unexpected(stream_error(IoError(IoErrorKind::WriteZero))));
    write_buffer_.erase(write_buffer_.begin(), write_buffer_.begin() + static_cast<std::ptrdiff_t>(*count));
  }
  auto flushed = stream_->poll_flush(cx);
  if (flushed.is_pending()) return pending;
  if (auto done = flushed.take(); !done) return SendResult(tl::unexpected(stream_error(std::move(done.error()))));
  return SendResult();
}

Poll<SendResult> FramedStream::poll_close(Context& cx) {
  auto flushed = poll_flush(cx);
  if (flushed.is_pending()) return pending;
  if (auto done = flushed.take(); !done) return SendResult(tl::unexpected(std::move(done.error())));
  auto closed = stream_->poll_close(cx);
  if (closed.is_pending()) return pending;
  if (auto done = closed.take(); !done) return SendResult(tl::unexpected(stream_error(std::move(done.error()))));
  return SendResult();
}

FramedStream::Parts FramedStream::into_parts() && {
  assert(write_buffer_.empty() && "the framing is given back only after a completed flush");
  return Parts{std::move(stream_), std::move(read_buffer_)};
}

}  // namespace corvetail::p2p::relay
