#pragma once
// The yamux multiplexer of a connection: many independent streams over one secured stream.
// Streams the peer opens wait in a bounded buffer until the connection's owner takes them.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "p2p/core/stream_muxer.hpp"
#include "p2p/core/upgrade.hpp"
#include "p2p/muxers/yamux/connection.hpp"

namespace corvetail::p2p::yamux {

inline constexpr std::string_view kProtocolName = "/yamux/1.0.0";
/// Streams opened by the peer and not yet taken; more are reset.
inline constexpr std::size_t MAX_BUFFERED_INBOUND = 256;

class Muxer final : public StreamMuxer<ConnectionError> {
 public:
  Muxer(StreamBox secured, const Config& config, Mode mode);

  /// A stream opened by the peer; the "connection is closed" error once none will come.
  Poll<tl::expected<StreamBox, ConnectionError>> poll_inbound(Context& cx) override;
  Poll<tl::expected<StreamBox, ConnectionError>> poll_outbound(Context& cx) override;
  Poll<tl::expected<void, ConnectionError>> poll_close(Context& cx) override;
  /// Keeps the connection moving; never yields an event, only pending or the error.
  Poll<tl::expected<StreamMuxerEvent, ConnectionError>> poll(Context& cx) override;

  std::size_t buffered_inbound() const { return inbound_buffer_.size(); }

 private:
  std::shared_ptr<Connection> connection_;
  std::deque<std::unique_ptr<Stream>> inbound_buffer_;
  WakerSlot inbound_waker_;
};

/// The connection upgrade: after "/yamux/1.0.0" is agreed, the listening side becomes the
/// yamux server and the dialling side the client, without reading or writing anything yet.
struct Upgrade {
  using Info = std::string;
  using Output = std::unique_ptr<StreamMuxer<ConnectionError>>;
  using Error = Infallible;

  Config config;

  std::vector<Info> protocol_info() const { return {std::string(kProtocolName)}; }
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(StreamBox secured, Info) const;
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(StreamBox secured, Info) const;
};

}  // namespace corvetail::p2p::yamux
