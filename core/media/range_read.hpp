#pragma once
// Random access to the bytes of a file that need not be in memory: a picked file on disk, a
// sealed object decrypted as it is read, or a buffer. The media readers that take one read only
// the ranges they need, so a file of gigabytes costs them its index, not its size.
#include <cstdint>
#include <functional>
#include <span>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Fills all of `out` from `offset`; a range past the end, or any short read, fails with the
/// reader's text.
using RangeRead = std::function<Result<void>(std::uint64_t offset, std::span<std::uint8_t> out)>;

/// Reads of `bytes`, which must outlive the reader.
RangeRead memory_range_read(ByteView bytes);

/// `read` over a file of `size` bytes, with reads shorter than `window` served from one window
/// of the file kept from the last such read: walks over many small boxes or samples then cost a
/// read of the file per window instead of one each. Not for use from two threads at once.
RangeRead windowed_range_read(RangeRead read, std::uint64_t size, std::size_t window);

}  // namespace corvetail::core
