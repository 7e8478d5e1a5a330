/*
 * Turns Kademlia messages into length-prefixed frames and back, working on byte buffers that the
 * caller owns. Both decode calls go through decode_frame, which differs only in the message type
 * and the decoding function handed to it. Encoding builds the body first, then appends its length
 * and bytes to whatever the buffer already holds, so several frames can queue up in one buffer.
 */
#include "p2p/protocols/kad/codec.hpp"

#include "p2p/protocols/identify/identify_frame.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::p2p::kad {
namespace {

void append_frame(ByteView body, Bytes& buffer) {
  write_uvarint(buffer, body.size());
  append(buffer, body);
}

}  // namespace

template <class Message, class Decode>
IoResult<std::optional<Message>> KadCodec::decode_frame(Bytes& buffer, Instant now, Decode decode) const {
  auto scan = identify::scan_frame(buffer, max_packet_size_);
  if (std::holds_alternative<identify::NeedMore>(scan)) return std::nullopt;
  if (auto* error = std::get_if<IoError>(&scan)) return tl::unexpected(std::move(*error));
  const auto& frame = std::get<identify::WholeFrame>(scan);
  // The message is decoded before the erase, because the frame's record is still needed here. The
  // error check comes after the erase, so a bad frame is gone from the buffer and the next call
  // starts at the following frame.
  auto message = decode(frame.record, now);
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frame.consumed));
  if (!message) return tl::unexpected(std::move(message.error()));
  return std::optional<Message>(std::move(*message));
}

IoResult<std::optional<KadRequestMsg>> KadCodec::decode_request(Bytes& buffer, Instant now) const {
  return decode_frame<KadRequestMsg>(buffer, now, kad::decode_request);
}

IoResult<std::optional<KadResponseMsg>> KadCodec::decode_response(Bytes& buffer, Instant now) const {
  return decode_frame<KadResponseMsg>(buffer, now, kad::decode_response);
}

IoResult<void> KadCodec::finish(const Bytes& buffer) {
  if (buffer.empty()) return {};
  return io_fail(IoErrorKind::UnexpectedEof, "bytes remaining in stream");
}

void KadCodec::encode_request(const KadRequestMsg& request, Instant now, Bytes& buffer) {
  append_frame(kad::encode_request(request, now), buffer);
}

void KadCodec::encode_response(const KadResponseMsg& response, Instant now, Bytes& buffer) {
  append_frame(kad::encode_response(response, now), buffer);
}

}  // namespace corvetail::p2p::kad
