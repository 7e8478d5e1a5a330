#pragma once
// The frames of the relay and hole-punching streams: an unsigned-varint body length, then the
// body. A reader states its cap on the body length and refuses a longer frame from the prefix
// alone, before waiting for any body byte; writers apply no cap. Every failure is a CodecError
// around a stream-level error that says what went wrong.
#include <cstddef>
#include <string>
#include <variant>

#include "p2p/core/io_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::relay {

/// The cap of every relay and hole-punching frame body.
inline constexpr std::size_t kMaxFrameBody = 4096;

struct CodecError {
  IoError cause;
  std::string to_string() const { return "Failed to encode/decode message"; }
};

/// The buffer does not yet hold a whole frame; nothing was consumed.
struct NeedMore {};
/// One whole frame's body, taken from the front of the buffer.
struct FrameBody {
  Bytes body;
};
using FrameScan = std::variant<NeedMore, FrameBody, CodecError>;

/// Takes one frame from the front of `buffer` when it is whole.
FrameScan take_frame(Bytes& buffer, std::size_t max_body);

/// The body behind its length prefix.
Bytes frame(ByteView body);

}  // namespace corvetail::p2p::relay
