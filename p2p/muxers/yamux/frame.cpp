#include "p2p/muxers/yamux/frame.hpp"

namespace corvetail::p2p::yamux {
namespace {

void put_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t get_u32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

}  // namespace

void encode_header(const Header& header, Bytes& out) {
  out.push_back(kVersion);
  out.push_back(static_cast<std::uint8_t>(header.type));
  put_u16(out, header.flags);
  put_u32(out, header.stream_id);
  put_u32(out, header.length);
}

tl::expected<Header, FrameError> decode_header(const std::array<std::uint8_t, kHeaderSize>& bytes) {
  if (bytes[0] != kVersion) return tl::unexpected(FrameError{"unknown version " + std::to_string(bytes[0])});
  if (bytes[1] > static_cast<std::uint8_t>(FrameType::GoAway)) {
    return tl::unexpected(FrameError{"unknown frame type " + std::to_string(bytes[1])});
  }
  Header header;
  header.type = static_cast<FrameType>(bytes[1]);
  header.flags = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
  header.stream_id = get_u32(&bytes[4]);
  header.length = get_u32(&bytes[8]);
  return header;
}

}  // namespace corvetail::p2p::yamux
