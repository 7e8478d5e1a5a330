/*
 * Builds readers that copy a byte range into a caller's buffer: one over memory, and one that puts
 * a cached window in front of another reader. The windowed reader sends large reads and reads from
 * the end onwards straight through, and answers the rest from the window, refilling it on a miss.
 */
#include "core/media/range_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace corvetail::core {

RangeRead memory_range_read(ByteView bytes) {
  return [bytes](std::uint64_t offset, std::span<std::uint8_t> out) -> Result<void> {
    // Subtracting after the first test avoids the overflow that `offset + out.size()` could have
    // with a huge offset.
    if (offset > bytes.size() || out.size() > bytes.size() - offset) {
      return fail(fmt::format("lectura [{}, +{}) fuera de {} B", offset, out.size(), bytes.size()));
    }
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return {};
  };
}

namespace {

struct Window {
  Bytes bytes;
  std::uint64_t start = 0;
  bool holds(std::uint64_t offset, std::size_t length) const {
    return offset >= start && offset - start <= bytes.size() && length <= bytes.size() - (offset - start);
  }
};

}  // namespace

RangeRead windowed_range_read(RangeRead read, std::uint64_t size, std::size_t window) {
  // A `std::function` may be copied, and the shared pointer makes all copies use the same window.
  auto held = std::make_shared<Window>();
  return [read = std::move(read), size, window, held](std::uint64_t offset, std::span<std::uint8_t> out) -> Result<void> {
    // The offset test also guards the subtraction below: `size - offset` would wrap for an offset
    // past the end.
    if (out.size() >= window || offset >= size) return read(offset, out);
    if (!held->holds(offset, out.size())) {
      // The window starts at the read and runs as far as the file allows.
      held->bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(window, size - offset)));
      held->start = offset;
      if (auto filled = read(offset, held->bytes); !filled) {
        // The buffer may be partly filled after a failure; cleared, it cannot serve a later read
        // of one or more bytes.
        held->bytes.clear();
        return filled;
      }
      // With size 100 and window 32, a read at 90 fills 10 bytes: 8 bytes are then served from the
      // window, while 12 go to the reader.
      if (!held->holds(offset, out.size())) return read(offset, out);  // runs past the end: the reader says so
    }
    const auto from = held->bytes.begin() + static_cast<std::ptrdiff_t>(offset - held->start);
    std::copy_n(from, out.size(), out.begin());
    return {};
  };
}

}  // namespace corvetail::core
