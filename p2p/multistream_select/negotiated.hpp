#pragma once
// Negotiated: the stream a protocol uses once multistream-select has settled on it.
//
// `Completed` passes every operation straight to the stream below. `Expecting` follows an
// optimistic proposal: writes go out behind the still-queued proposal, and the first read
// waits for (and checks) the listener's confirmation. A stream whose confirmation failed is
// `Invalid`; every further operation on it fails with "Negotiated: Invalid state".
#include <memory>
#include <variant>

#include "p2p/core/read_ahead_lender.hpp"
#include "p2p/multistream_select/message_stream.hpp"
#include "p2p/multistream_select/negotiation_error.hpp"

namespace corvetail::p2p {

class Negotiated final : public AsyncStream, public ReadAheadLender {
 public:
  static std::unique_ptr<Negotiated> completed(StreamBox inner);
  static std::unique_ptr<Negotiated> expecting(MessageReader reader, ProtocolName protocol, bool header_expected);

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override;
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override;
  PollIo<void> poll_flush(Context& cx) override;
  PollIo<void> poll_close(Context& cx) override;
  PollIo<std::size_t> poll_read_vectored(Context& cx, std::span<const MutableByteSpan> buffers) override;
  PollIo<std::size_t> poll_read_append(Context& cx, Bytes& out, std::size_t most) override;
  PollIo<std::size_t> poll_write_vectored(Context& cx, std::span<const ByteView> buffers) override;
  /// Lends what the stream below lends, once the negotiation is over.
  bool lends() const override;
  PollIo<ByteView> poll_lend(Context& cx) override;
  void release(std::size_t count) override;

  /// Drives an unfinished negotiation to its end.
  Poll<tl::expected<void, NegotiationError>> poll_negotiation(Context& cx);
  bool is_completed() const { return std::holds_alternative<StreamBox>(state_); }

  /// Ties a token of whoever opened the stream to the stream's life: the swarm counts the
  /// streams of a connection still in use by the tokens alive.
  void hold_token(std::shared_ptr<const void> token) { token_ = std::move(token); }
  /// Lets the token go before the stream ends.
  void release_token() { token_.reset(); }

 private:
  struct Expecting {
    MessageReader reader;
    ProtocolName protocol;
    bool header_expected;
  };
  struct Invalid {};
  ReadAheadLender* completed_lender() const;
  using State = std::variant<Invalid, Expecting, StreamBox>;

  explicit Negotiated(State state) : state_(std::move(state)) {}
  PollIo<void> ensure_completed(Context& cx);

  State state_;
  std::shared_ptr<const void> token_;
};

}  // namespace corvetail::p2p

namespace corvetail::p2p {

/// The outcome of a dialer or listener: which of the caller's names was agreed (its index in
/// the caller's list) and the stream to speak it on.
struct Negotiation {
  std::size_t protocol_index;
  std::unique_ptr<Negotiated> stream;
};
using NegotiationResult = tl::expected<Negotiation, NegotiationError>;

}  // namespace corvetail::p2p
