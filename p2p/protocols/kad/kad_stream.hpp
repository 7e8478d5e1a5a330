#pragma once
// KadStream: one negotiated Kademlia substream with its framing. Reads take one whole frame at
// a time (the length prefix is checked against the limit before the body is waited for);
// writes queue a frame and are pushed out by `poll_flush`. It is also the output of the
// Kademlia upgrade, which offers the configured protocol names.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/upgrade.hpp"
#include "p2p/protocols/kad/codec.hpp"

namespace corvetail::p2p::kad {

class KadStream {
 public:
  KadStream(std::unique_ptr<AsyncStream> stream, std::size_t max_packet_size)
      : stream_(std::move(stream)), codec_(max_packet_size) {}

  /// The next request; nullopt at a clean end of the stream.
  Poll<IoResult<std::optional<KadRequestMsg>>> poll_request(Context& cx, Instant now);
  /// The next response; nullopt at a clean end of the stream.
  Poll<IoResult<std::optional<KadResponseMsg>>> poll_response(Context& cx, Instant now);

  void send_request(const KadRequestMsg& request, Instant now) { KadCodec::encode_request(request, now, outgoing_); }
  void send_response(const KadResponseMsg& response, Instant now) {
    KadCodec::encode_response(response, now, outgoing_);
  }
  /// Writes everything queued, then flushes.
  Poll<IoResult<void>> poll_flush(Context& cx);
  /// Flushes, then shuts the sending direction.
  Poll<IoResult<void>> poll_close(Context& cx);

 private:
  template <class Message, class Decode>
  Poll<IoResult<std::optional<Message>>> poll_frame(Context& cx, Decode decode);

  std::unique_ptr<AsyncStream> stream_;
  KadCodec codec_;
  Bytes incoming_;
  Bytes outgoing_;
  std::size_t written_ = 0;
};

/// The Kademlia upgrade: offers the configured names and yields the stream framed for them.
struct KadProtocolUpgrade {
  using Info = std::string;
  using Output = KadStream;
  using Error = Infallible;

  std::vector<std::string> protocol_names{std::string(kProtocolName)};
  std::size_t max_packet_size = kMaxPacketSize;

  std::vector<Info> protocol_info() const { return protocol_names; }
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated> stream, Info) {
    return ready_future(tl::expected<Output, Error>(KadStream(std::move(stream), max_packet_size)));
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated> stream, Info info) {
    return upgrade_inbound(std::move(stream), std::move(info));
  }
};

}  // namespace corvetail::p2p::kad
