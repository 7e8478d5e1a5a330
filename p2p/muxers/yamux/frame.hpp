#pragma once
// The 12-byte yamux frame header: version, type, flags, stream id, length (all big-endian).
#include <array>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::yamux {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::uint8_t kVersion = 0;

enum class FrameType : std::uint8_t { Data = 0, WindowUpdate = 1, Ping = 2, GoAway = 3 };

namespace flag {
inline constexpr std::uint16_t SYN = 0x1;
inline constexpr std::uint16_t ACK = 0x2;
inline constexpr std::uint16_t FIN = 0x4;
inline constexpr std::uint16_t RST = 0x8;
}  // namespace flag

/// The length field of a GoAway frame.
enum class GoAwayCode : std::uint32_t { Normal = 0, ProtocolError = 1, InternalError = 2 };

using StreamId = std::uint32_t;

struct Header {
  FrameType type = FrameType::Data;
  std::uint16_t flags = 0;
  StreamId stream_id = 0;
  /// Payload size for Data, window delta for WindowUpdate, opaque value for Ping, code for GoAway.
  std::uint32_t length = 0;

  bool has(std::uint16_t f) const { return (flags & f) != 0; }
  bool operator==(const Header&) const = default;
};

struct FrameError {
  std::string message;
  bool operator==(const FrameError&) const = default;
};

void encode_header(const Header& header, Bytes& out);
/// Refuses an unknown version or frame type.
tl::expected<Header, FrameError> decode_header(const std::array<std::uint8_t, kHeaderSize>& bytes);

}  // namespace corvetail::p2p::yamux
