#pragma once
// KadCodec: frames of Kademlia messages on a substream's byte buffers. A frame is decoded only
// when it is wholly buffered, and its length prefix is checked against the limit before any of
// the body is waited for, so a peer cannot make the node hold a large frame.
#include <cstddef>
#include <optional>

#include "p2p/core/io_error.hpp"
#include "p2p/protocols/kad/protocol.hpp"

namespace corvetail::p2p::kad {

class KadCodec {
 public:
  explicit KadCodec(std::size_t max_packet_size = kMaxPacketSize) : max_packet_size_(max_packet_size) {}

  /// Takes one whole frame off the front of `buffer`; nothing (buffer untouched) while the
  /// frame is incomplete. A frame that fails to decode is consumed and its error returned.
  IoResult<std::optional<KadRequestMsg>> decode_request(Bytes& buffer, Instant now) const;
  IoResult<std::optional<KadResponseMsg>> decode_response(Bytes& buffer, Instant now) const;

  /// At the end of the substream: leftover bytes are part of a frame that never came whole.
  static IoResult<void> finish(const Bytes& buffer);

  /// Appends one frame; writers apply no limit (the receiver does).
  static void encode_request(const KadRequestMsg& request, Instant now, Bytes& buffer);
  static void encode_response(const KadResponseMsg& response, Instant now, Bytes& buffer);

 private:
  template <class Message, class Decode>
  IoResult<std::optional<Message>> decode_frame(Bytes& buffer, Instant now, Decode decode) const;

  std::size_t max_packet_size_;
};

}  // namespace corvetail::p2p::kad
