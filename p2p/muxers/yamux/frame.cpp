/*
 * Turns a frame header into its 12 wire bytes and back, field by field in the same order; only
 * version and type are checked here, not flags, stream id or length.
 */
#include "p2p/muxers/yamux/frame.hpp"

#include "p2p/util/byte_order.hpp"

namespace corvetail::p2p::yamux {

void encode_header(const Header& header, Bytes& out) {
  out.push_back(kVersion);
  out.push_back(static_cast<std::uint8_t>(header.type));
  append_be16(out, header.flags);
  append_be32(out, header.stream_id);
  append_be32(out, header.length);
}

tl::expected<Header, FrameError> decode_header(const std::array<std::uint8_t, kHeaderSize>& bytes) {
  if (bytes[0] != kVersion) return tl::unexpected(FrameError{"unknown version " + std::to_string(bytes[0])});
  // Must come before the cast below, and relies on GoAway being the highest type: 3 passes, 4 is
  // refused.
  if (bytes[1] > static_cast<std::uint8_t>(FrameType::GoAway)) {
    return tl::unexpected(FrameError{"unknown frame type " + std::to_string(bytes[1])});
  }
  Header header;
  header.type = static_cast<FrameType>(bytes[1]);
  header.flags = load_be16(&bytes[2]);
  header.stream_id = load_be32(&bytes[4]);
  header.length = load_be32(&bytes[8]);
  return header;
}

}  // namespace corvetail::p2p::yamux
