#pragma once
// Box headers of MP4 files that come from other nodes. Every reader here is given the range it
// may look at and never reads past it; every failure names the file offset of the box at fault.
// Offsets are file offsets: a buffer that holds the file's beginning is indexed by them directly.
//
// Box encoding: 32-bit big-endian size, four-character type; size 1 means a 64-bit size follows
// (16-byte header); size 0 means the box runs to the end of the enclosing range.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/range_read.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

struct BoxHeader {
  std::uint64_t start = 0;
  std::uint64_t size = 0;  ///< header included
  std::uint32_t header_length = 8;
  std::string type;        ///< four characters
  bool size_was_zero = false;  ///< the size field said "to the end of the range"

  std::uint64_t end() const { return start + size; }
  std::uint64_t payload_start() const { return start + header_length; }
  bool is(std::string_view four_cc) const { return type == four_cc; }
};

/// The box at `offset` of a range ending at `end` (≤ buffer size).
Result<BoxHeader> box_at(ByteView buffer, std::uint64_t offset, std::uint64_t end);
/// Every box from offset 0 while at least 8 bytes remain; the first failure fails the whole.
Result<std::vector<BoxHeader>> top_level_boxes(ByteView buffer);
/// The same boxes of a file of `size` bytes, of which only the headers are read: each goes to
/// `visit` in order, which answers false to stop there. A box that cannot be read fails the
/// walk with `top_level_boxes`' text, after the boxes before it were visited.
Result<void> walk_top_level_boxes(std::uint64_t size, const RangeRead& read,
                                  const std::function<bool(const BoxHeader&)>& visit);
/// The boxes from offset 0 up to the first one that cannot be read (it and the rest left out).
std::vector<BoxHeader> top_level_boxes_prefix(ByteView buffer);
/// The boxes inside `box`'s payload, while at least 8 bytes of the payload remain.
Result<std::vector<BoxHeader>> child_boxes(ByteView buffer, const BoxHeader& box);
/// A box of `type` at `offset` that ends exactly at the end of the buffer.
Result<BoxHeader> expect_box(ByteView buffer, std::uint64_t offset, std::string_view type);
/// A header read from the `available` bytes at a box's start, for a file only partly on disk:
/// `file_offset` is where the box starts, `range_end` the end of its enclosing range.
Result<BoxHeader> read_box_header(ByteView available, std::uint64_t file_offset, std::uint64_t range_end);

/// The first box of `type` in a list, if any.
std::optional<BoxHeader> find_box(const std::vector<BoxHeader>& boxes, std::string_view type);
/// The bytes of a box read by the readers above (it lies inside `buffer`).
inline ByteView box_bytes(ByteView buffer, const BoxHeader& box) { return buffer.subspan(box.start, box.size); }
inline ByteView box_payload(ByteView buffer, const BoxHeader& box) {
  return buffer.subspan(box.payload_start(), box.size - box.header_length);
}

// Big-endian numbers. Readers require the bytes to be there; callers check the bounds first.
inline std::uint32_t load_u32(ByteView bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}
inline std::uint64_t load_u64(ByteView bytes, std::size_t at) {
  return (std::uint64_t{load_u32(bytes, at)} << 32) | load_u32(bytes, at + 4);
}
inline void store_u32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}
inline void store_u64(std::uint8_t* out, std::uint64_t value) {
  store_u32(out, static_cast<std::uint32_t>(value >> 32));
  store_u32(out + 4, static_cast<std::uint32_t>(value));
}
inline void put_u32(Bytes& out, std::uint32_t value) {
  out.resize(out.size() + 4);
  store_u32(out.data() + out.size() - 4, value);
}
inline void put_u64(Bytes& out, std::uint64_t value) {
  out.resize(out.size() + 8);
  store_u64(out.data() + out.size() - 8, value);
}

}  // namespace corvetail::core
