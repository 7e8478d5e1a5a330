#pragma once
// One length-prefixed identify frame: an unsigned varint (minimal, at most 10 bytes) with the
// record's length, then the record. The reader refuses a record above the limit from the
// prefix alone.
#include <cstddef>
#include <variant>

#include "p2p/core/io_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::identify {

inline constexpr std::size_t kMaxRecordSize = 16384;

/// The buffer does not yet hold a whole frame.
struct NeedMore {};
/// A whole frame: the record, and how many bytes of the buffer the frame took.
struct WholeFrame {
  ByteView record;
  std::size_t consumed;
};
using FrameScan = std::variant<NeedMore, WholeFrame, IoError>;

/// Looks for one frame at the front of `buffer` (which is not changed).
FrameScan scan_frame(ByteView buffer, std::size_t max_record = kMaxRecordSize);

/// The record behind its length prefix; the writer applies no limit.
Bytes frame_record(ByteView record);

}  // namespace corvetail::p2p::identify
