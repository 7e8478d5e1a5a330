/*
 * Parses and builds length-prefixed frames without keeping state, so a caller with a growing
 * buffer scans again from the front until it gets a frame or an error.
 */
#include "p2p/protocols/identify/identify_frame.hpp"

#include <fmt/format.h>

#include "p2p/util/varint.hpp"

namespace corvetail::p2p::identify {

FrameScan scan_frame(ByteView buffer, std::size_t max_record) {
  ByteView rest = buffer;
  auto length = read_uvarint(rest, kMaxU64VarintBytes);
  if (!length) {
    switch (length.error()) {
      case VarintError::Truncated: return NeedMore{};
      case VarintError::Overlong: return IoError(IoErrorKind::InvalidData, "Overflow");
      case VarintError::NotMinimal: return IoError(IoErrorKind::InvalidData, "NotMinimal");
    }
  }
  if (*length > max_record) {
    return IoError(IoErrorKind::PermissionDenied,
                   fmt::format("message with {}b exceeds maximum of {}b", *length, max_record));
  }
  if (rest.size() < *length) return NeedMore{};
  // read_uvarint() has moved `rest` past the prefix, so the size difference is the prefix length.
  // A 300-byte record has a 2-byte prefix and consumes 302.
  std::size_t prefix = buffer.size() - rest.size();
  return WholeFrame{rest.first(static_cast<std::size_t>(*length)), prefix + static_cast<std::size_t>(*length)};
}

Bytes frame_record(ByteView record) {
  Bytes out = encode_uvarint(record.size());
  append(out, record);
  return out;
}

}  // namespace corvetail::p2p::identify
