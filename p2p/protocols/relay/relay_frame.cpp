#include "p2p/protocols/relay/relay_frame.hpp"

#include <fmt/format.h>

#include "p2p/util/varint.hpp"

namespace corvetail::p2p::relay {
namespace {

struct Prefix {
  std::uint64_t length;
  std::size_t size;
};

// The length prefix: at most ten bytes, of the tenth only its lowest bit counts, and the
// shortest form only.
std::variant<NeedMore, Prefix, CodecError> read_prefix(ByteView buffer) {
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const std::uint8_t byte = buffer[i];
    if (i == 9) {
      if (byte & 0x80) return CodecError{IoError(IoErrorKind::InvalidData, "input bytes exceed maximum")};
      length |= static_cast<std::uint64_t>(byte & 1) << 63;
    } else {
      length |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    }
    if (byte & 0x80) continue;
    if (i > 0 && byte == 0) return CodecError{IoError(IoErrorKind::InvalidData, "encoding is not minimal")};
    return Prefix{length, i + 1};
  }
  return NeedMore{};
}

}  // namespace

FrameScan take_frame(Bytes& buffer, std::size_t max_body) {
  auto prefix = read_prefix(buffer);
  if (auto* error = std::get_if<CodecError>(&prefix)) return std::move(*error);
  if (std::holds_alternative<NeedMore>(prefix)) return NeedMore{};
  const auto [length, size] = std::get<Prefix>(prefix);
  if (length > max_body) {
    return CodecError{IoError(IoErrorKind::PermissionDenied,
                              fmt::format("message with {}b exceeds maximum of {}b", length, max_body))};
  }
  if (buffer.size() - size < length) return NeedMore{};
  const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(size + length);
  FrameBody whole{Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(size), end)};
  buffer.erase(buffer.begin(), end);
  return whole;
}

Bytes frame(ByteView body) {
  Bytes out = encode_uvarint(body.size());
  append(out, body);
  return out;
}

}  // namespace corvetail::p2p::relay
