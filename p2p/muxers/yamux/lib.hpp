#pragma once
// The yamux multiplexer of a connection: many independent streams over one secured stream.
// Streams the peer opens wait in a bounded buffer until the connection's owner takes them.
#include <deque>
#include <memory>
#include <string_view>

#include "p2p/muxers/yamux/connection.hpp"

namespace corvetail::p2p::yamux {

inline constexpr std::string_view kProtocolName = "/yamux/1.0.0";
/// Streams opened by the peer and not yet taken; more are reset.
inline constexpr std::size_t MAX_BUFFERED_INBOUND = 256;

class Muxer {
 public:
  Muxer(StreamBox secured, const Config& config, Mode mode);

  /// A stream opened by the peer; the "connection is closed" error once none will come.
  PollConnection<std::unique_ptr<Stream>> poll_inbound(Context& cx);
  PollConnection<std::unique_ptr<Stream>> poll_outbound(Context& cx);
  PollConnection<void> poll_close(Context& cx);
  /// Keeps the connection moving; never yields an event, only pending or the error.
  Poll<ConnectionError> poll(Context& cx);

  std::size_t buffered_inbound() const { return inbound_buffer_.size(); }

 private:
  std::shared_ptr<Connection> connection_;
  std::deque<std::unique_ptr<Stream>> inbound_buffer_;
  WakerSlot inbound_waker_;
};

/// The listening side of the upgrade: the yamux server. Reads and writes nothing yet.
Muxer upgrade_inbound(StreamBox secured, const Config& config);
/// The dialling side: the yamux client.
Muxer upgrade_outbound(StreamBox secured, const Config& config);

}  // namespace corvetail::p2p::yamux
