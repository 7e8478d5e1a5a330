#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multistream_select/negotiated.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p {

namespace {
constexpr const char* kInvalidState = "Negotiated: Invalid state";

tl::unexpected<IoError> invalid_state() { return io_fail(IoErrorKind::Other, kInvalidState); }
}  // namespace

std::string NegotiationError::to_string() const {
  if (protocol_) return "Protocol error: " + protocol_->to_string();
  return "Protocol negotiation failed.";
}

std::string NegotiationError::debug() const {
  if (protocol_) return "ProtocolError(" + protocol_->debug() + ")";
  return "Failed";
}

IoError NegotiationError::into_io_error() const {
  if (protocol_) return protocol_->into_io_error();
  return IoError::wrap(IoErrorKind::Other, *this);
}

std::unique_ptr<Negotiated> Negotiated::completed(StreamBox inner) {
  return std::unique_ptr<Negotiated>(new Negotiated(State(std::move(inner))));
}

std::unique_ptr<Negotiated> Negotiated::expecting(MessageReader reader, ProtocolName protocol, bool header_expected) {
  return std::unique_ptr<Negotiated>(
      new Negotiated(State(Expecting{std::move(reader), std::move(protocol), header_expected})));
}

Poll<tl::expected<void, NegotiationError>> Negotiated::poll_negotiation(Context& cx) {
  auto flushed = poll_flush(cx);
  if (flushed.is_pending()) return pending;
  // A peer that stopped reading may still have answered: keep reading after WriteZero.
  if (!flushed->has_value() && flushed->error().kind() != IoErrorKind::WriteZero) {
    return tl::unexpected(NegotiationError::io(flushed->error()));
  }
  if (is_completed()) return tl::expected<void, NegotiationError>{};

  for (;;) {
    auto* current = std::get_if<Expecting>(&state_);
    if (current == nullptr) return tl::unexpected(NegotiationError::io(IoError(IoErrorKind::Other, kInvalidState)));
    Expecting expecting = std::move(*current);
    state_ = Invalid{};

    auto next = expecting.reader.poll_next(cx);
    if (next.is_pending()) {
      state_ = std::move(expecting);
      return pending;
    }
    if (!next->has_value()) return tl::unexpected(NegotiationError::protocol(next->error()));
    if (!next->value().has_value()) {
      return tl::unexpected(NegotiationError::io(IoError(IoErrorKind::UnexpectedEof)));
    }
    const MultistreamMessage& message = *next->value();
    if (message.is<MultistreamMessage::Header>() && expecting.header_expected) {
      expecting.header_expected = false;
      state_ = std::move(expecting);
      continue;
    }
    auto* confirmed = message.get_if<MultistreamMessage::Protocol>();
    if (confirmed == nullptr || confirmed->name != expecting.protocol) {
      return tl::unexpected(NegotiationError::failed());
    }
    spdlog::debug("Negotiated: Received confirmation for protocol protocol={}", confirmed->name.text());
    auto inner = std::move(expecting.reader).into_inner();
    if (!inner) return tl::unexpected(NegotiationError::io(inner.error()));
    state_ = std::move(*inner);
    return tl::expected<void, NegotiationError>{};
  }
}

PollIo<std::size_t> Negotiated::poll_read(Context& cx, MutableByteSpan buffer) {
  for (;;) {
    if (auto* inner = std::get_if<StreamBox>(&state_)) return (*inner)->poll_read(cx, buffer);
    auto negotiated = poll_negotiation(cx);
    if (negotiated.is_pending()) return pending;
    if (!negotiated->has_value()) return tl::unexpected(negotiated->error().into_io_error());
  }
}

PollIo<std::size_t> Negotiated::poll_read_vectored(Context& cx, std::span<const MutableByteSpan> buffers) {
  if (auto* inner = std::get_if<StreamBox>(&state_)) return (*inner)->poll_read_vectored(cx, buffers);
  return AsyncStream::poll_read_vectored(cx, buffers);
}

PollIo<std::size_t> Negotiated::poll_read_append(Context& cx, Bytes& out, std::size_t most) {
  if (auto* inner = std::get_if<StreamBox>(&state_)) return (*inner)->poll_read_append(cx, out, most);
  return AsyncStream::poll_read_append(cx, out, most);
}

ReadAheadLender* Negotiated::completed_lender() const {
  auto* inner = std::get_if<StreamBox>(&state_);
  return inner ? dynamic_cast<ReadAheadLender*>(inner->get()) : nullptr;
}

bool Negotiated::lends() const {
  auto* lender = completed_lender();
  return lender && lender->lends();
}

PollIo<ByteView> Negotiated::poll_lend(Context& cx) { return completed_lender()->poll_lend(cx); }

void Negotiated::release(std::size_t count) { completed_lender()->release(count); }

PollIo<std::size_t> Negotiated::poll_write(Context& cx, ByteView bytes) {
  if (auto* inner = std::get_if<StreamBox>(&state_)) return (*inner)->poll_write(cx, bytes);
  if (auto* expecting = std::get_if<Expecting>(&state_)) return expecting->reader.poll_write(cx, bytes);
  return invalid_state();
}

PollIo<std::size_t> Negotiated::poll_write_vectored(Context& cx, std::span<const ByteView> buffers) {
  if (auto* inner = std::get_if<StreamBox>(&state_)) return (*inner)->poll_write_vectored(cx, buffers);
  return AsyncStream::poll_write_vectored(cx, buffers);
}

PollIo<void> Negotiated::poll_flush(Context& cx) {
  if (auto* inner = std::get_if<StreamBox>(&state_)) return (*inner)->poll_flush(cx);
  if (auto* expecting = std::get_if<Expecting>(&state_)) return expecting->reader.poll_flush(cx);
  return invalid_state();
}

PollIo<void> Negotiated::poll_close(Context& cx) {
  auto flushed = poll_flush(cx);
  if (flushed.is_pending() || !flushed->has_value()) return flushed;
  if (auto* inner = std::get_if<StreamBox>(&state_)) return (*inner)->poll_close(cx);
  auto* expecting = std::get_if<Expecting>(&state_);
  if (expecting == nullptr) return invalid_state();
  auto closed = expecting->reader.poll_close(cx);
  if (closed.is_ready() && closed->has_value()) {
    spdlog::debug("Stream closed. Confirmation from remote for optimstic protocol negotiation still pending");
  }
  return closed;
}

}  // namespace corvetail::p2p
