#pragma once
// StreamMuxer<E>: the multiplexer of one established connection, carrying many substreams.
//
// Four operations, in this order:
//   poll_inbound(cx)   -> the next substream the remote opened
//   poll_outbound(cx)  -> a new substream opened by this node
//   poll_close(cx)     -> closes the connection
//   poll(cx)           -> drives the connection; reports AddressChange events
// A multiplexer (yamux, QUIC) implements StreamMuxer<ItsError>. The connection's owner only
// sees a StreamMuxerBox: its substreams come as SubstreamBox and every error as an IoError of
// kind Other wrapping the multiplexer's own error.
#include <memory>
#include <tl/expected.hpp>
#include <type_traits>

#include "p2p/core/async_stream.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p {

/// The one event of a multiplexer: the remote address of the connection changed.
struct StreamMuxerEvent {
  Multiaddr address_change;
};

template <class E>
class StreamMuxer {
 public:
  using Error = E;
  virtual ~StreamMuxer() = default;
  virtual Poll<tl::expected<StreamBox, E>> poll_inbound(Context& cx) = 0;
  virtual Poll<tl::expected<StreamBox, E>> poll_outbound(Context& cx) = 0;
  virtual Poll<tl::expected<void, E>> poll_close(Context& cx) = 0;
  virtual Poll<tl::expected<StreamMuxerEvent, E>> poll(Context& cx) = 0;
};

/// One substream in a heap block of its own; forwards every operation unchanged.
class SubstreamBox final : public AsyncStream {
 public:
  explicit SubstreamBox(StreamBox inner) : inner_(std::move(inner)) {}

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override { return inner_->poll_read(cx, buffer); }
  PollIo<std::size_t> poll_read_vectored(Context& cx, std::span<const MutableByteSpan> buffers) override {
    return inner_->poll_read_vectored(cx, buffers);
  }
  PollIo<std::size_t> poll_read_append(Context& cx, Bytes& out, std::size_t most) override {
    return inner_->poll_read_append(cx, out, most);
  }
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override { return inner_->poll_write(cx, bytes); }
  PollIo<std::size_t> poll_write_vectored(Context& cx, std::span<const ByteView> buffers) override {
    return inner_->poll_write_vectored(cx, buffers);
  }
  PollIo<void> poll_flush(Context& cx) override { return inner_->poll_flush(cx); }
  PollIo<void> poll_close(Context& cx) override { return inner_->poll_close(cx); }

 private:
  StreamBox inner_;
};

namespace stream_muxer_detail {
// Adapts any multiplexer to the boxed form: substreams boxed, errors wrapped.
template <class E>
class Adapter final : public StreamMuxer<IoError> {
 public:
  explicit Adapter(std::unique_ptr<StreamMuxer<E>> muxer) : muxer_(std::move(muxer)) {}
  Poll<tl::expected<StreamBox, IoError>> poll_inbound(Context& cx) override {
    return box_substream(muxer_->poll_inbound(cx));
  }
  Poll<tl::expected<StreamBox, IoError>> poll_outbound(Context& cx) override {
    return box_substream(muxer_->poll_outbound(cx));
  }
  Poll<tl::expected<void, IoError>> poll_close(Context& cx) override {
    auto closed = muxer_->poll_close(cx);
    if (closed.is_pending()) return pending;
    if (!closed->has_value()) return tl::unexpected(wrap(closed->error()));
    return tl::expected<void, IoError>{};
  }
  Poll<tl::expected<StreamMuxerEvent, IoError>> poll(Context& cx) override {
    auto event = muxer_->poll(cx);
    if (event.is_pending()) return pending;
    if (!event->has_value()) return tl::unexpected(wrap(event->error()));
    return tl::expected<StreamMuxerEvent, IoError>(std::move(event->value()));
  }

 private:
  static IoError wrap(E error) { return IoError::wrap(IoErrorKind::Other, std::move(error)); }
  static Poll<tl::expected<StreamBox, IoError>> box_substream(Poll<tl::expected<StreamBox, E>> got) {
    if (got.is_pending()) return pending;
    if (!got->has_value()) return tl::unexpected(wrap(got->error()));
    return tl::expected<StreamBox, IoError>(std::make_unique<SubstreamBox>(std::move(got->value())));
  }
  std::unique_ptr<StreamMuxer<E>> muxer_;
};
}  // namespace stream_muxer_detail

/// A multiplexer in a heap block of its own, as the connection's owner sees it.
///   auto boxed = StreamMuxerBox::box(std::move(yamux_connection));
/// Boxing a box again forwards to the inner box: its errors are already I/O errors and its
/// substreams already boxed, so wrapping them once more would hide the multiplexer's own error.
class StreamMuxerBox final : public StreamMuxer<IoError> {
 public:
  template <class E>
  static std::unique_ptr<StreamMuxerBox> box(std::unique_ptr<StreamMuxer<E>> muxer) {
    if constexpr (std::is_same_v<E, IoError>) {
      if (dynamic_cast<StreamMuxerBox*>(muxer.get()) != nullptr) {
        return std::unique_ptr<StreamMuxerBox>(new StreamMuxerBox(std::move(muxer)));
      }
    }
    return std::unique_ptr<StreamMuxerBox>(
        new StreamMuxerBox(std::make_unique<stream_muxer_detail::Adapter<E>>(std::move(muxer))));
  }

  Poll<tl::expected<StreamBox, IoError>> poll_inbound(Context& cx) override { return inner_->poll_inbound(cx); }
  Poll<tl::expected<StreamBox, IoError>> poll_outbound(Context& cx) override { return inner_->poll_outbound(cx); }
  Poll<tl::expected<void, IoError>> poll_close(Context& cx) override { return inner_->poll_close(cx); }
  Poll<tl::expected<StreamMuxerEvent, IoError>> poll(Context& cx) override { return inner_->poll(cx); }

 private:
  explicit StreamMuxerBox(std::unique_ptr<StreamMuxer<IoError>> adapted) : inner_(std::move(adapted)) {}
  std::unique_ptr<StreamMuxer<IoError>> inner_;
};

}  // namespace corvetail::p2p
