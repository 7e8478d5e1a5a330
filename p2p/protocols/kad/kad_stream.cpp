#include "p2p/protocols/kad/kad_stream.hpp"

#include <array>

namespace corvetail::p2p::kad {
namespace {

// Reads go in small steps: a frame is at most the packet limit, and what is read past one frame
// stays buffered for the next request on the same stream.
constexpr std::size_t kReadChunk = 4096;

}  // namespace

template <class Message, class Decode>
Poll<IoResult<std::optional<Message>>> KadStream::poll_frame(Context& cx, Decode decode) {
  using Out = IoResult<std::optional<Message>>;
  for (;;) {
    auto decoded = decode(incoming_);
    if (!decoded) return Out(tl::unexpected(std::move(decoded.error())));
    if (*decoded) return Out(std::move(*decoded));
    std::array<std::uint8_t, kReadChunk> chunk{};
    auto read = stream_->poll_read(cx, chunk);
    if (read.is_pending()) return pending;
    if (!*read) return Out(tl::unexpected(std::move(read->error())));
    if (**read == 0) {
      auto finished = KadCodec::finish(incoming_);
      if (!finished) return Out(tl::unexpected(std::move(finished.error())));
      return Out(std::optional<Message>());
    }
    incoming_.insert(incoming_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(**read));
  }
}

Poll<IoResult<std::optional<KadRequestMsg>>> KadStream::poll_request(Context& cx, Instant now) {
  return poll_frame<KadRequestMsg>(cx, [&](Bytes& buffer) { return codec_.decode_request(buffer, now); });
}

Poll<IoResult<std::optional<KadResponseMsg>>> KadStream::poll_response(Context& cx, Instant now) {
  return poll_frame<KadResponseMsg>(cx, [&](Bytes& buffer) { return codec_.decode_response(buffer, now); });
}

Poll<IoResult<void>> KadStream::poll_flush(Context& cx) {
  while (written_ < outgoing_.size()) {
    auto wrote = stream_->poll_write(cx, ByteView(outgoing_).subspan(written_));
    if (wrote.is_pending()) return pending;
    if (!*wrote) return IoResult<void>(tl::unexpected(std::move(wrote->error())));
    written_ += **wrote;
  }
  outgoing_.clear();
  written_ = 0;
  return stream_->poll_flush(cx);
}

Poll<IoResult<void>> KadStream::poll_close(Context& cx) {
  auto flushed = poll_flush(cx);
  if (flushed.is_pending()) return pending;
  if (!*flushed) return flushed;
  return stream_->poll_close(cx);
}

}  // namespace corvetail::p2p::kad
