/*
 * Parses the headers of MP4 boxes and walks boxes that follow each other, either in a buffer or
 * through a read callback that fetches only headers. Each box is checked against the room left in
 * its range before its end becomes the next offset, which keeps the walks moving forward and
 * within bounds. Payloads are not interpreted; child_boxes descends one level at a time into a box
 * the caller has chosen.
 */
#include "core/media/mp4_boxes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace corvetail::core {

namespace {

// The caller must have made sure that four bytes exist at `at`.
std::string type_at(ByteView bytes, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(bytes.data() + at), 4);
}

}  // namespace

namespace {

// The header of the box at file offset `offset`, from `window` (its first bytes, up to 16) and
// `room` (the bytes from it to the end of its range).
Result<BoxHeader> header_in_window(ByteView window, std::uint64_t offset, std::uint64_t room) {
  if (room < 8) return fail(fmt::format("truncated box at {}", offset));
  BoxHeader box{.start = offset, .size = load_u32(window, 0), .type = type_at(window, 4)};
  // A size field of 1 means that a 64-bit size follows the type, which makes the header 16 bytes
  // long; 0 means that the box reaches to the end of its range.
  if (box.size == 1) {
    if (room < 16) return fail(fmt::format("truncated 64-bit box at {}", offset));
    box.size = load_u64(window, 8);
    box.header_length = 16;
  } else if (box.size == 0) {
    box.size = room;
    box.size_was_zero = true;
  }
  // A size below the header length could stall a walk on the same box, and one above room would
  // leave the range. A size equal to the header length is valid: a box with an empty payload.
  if (box.size < box.header_length || box.size > room) {
    return fail(fmt::format("invalid box size {} at {}", box.size, offset));
  }
  return box;
}

constexpr std::size_t kLongestHeader = 16;

}  // namespace

Result<BoxHeader> box_at(ByteView buffer, std::uint64_t offset, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, buffer.size());
  // Must precede the subtraction, which is unsigned and would wrap to a huge room.
  if (offset > end) return fail(fmt::format("truncated box at {}", offset));
  const std::uint64_t room = end - offset;
  return header_in_window(buffer.subspan(offset, std::min<std::uint64_t>(room, kLongestHeader)), offset, room);
}

Result<void> walk_top_level_boxes(std::uint64_t size, const RangeRead& read,
                                  const std::function<bool(const BoxHeader&)>& visit) {
  std::array<std::uint8_t, kLongestHeader> window{};
  // Fewer than 8 bytes left over end the walk without an error: with size 20 and a first box of
  // 16, the last 4 bytes are ignored.
  for (std::uint64_t offset = 0; size >= offset + 8;) {
    const std::uint64_t room = size - offset;
    const auto head = std::span(window).first(static_cast<std::size_t>(std::min<std::uint64_t>(room, kLongestHeader)));
    // The callback has to fill the whole of head, which is shorter than 16 bytes only near the
    // end; its error ends the walk.
    if (auto ok = read(offset, head); !ok) return tl::unexpected(ok.error());
    auto box = header_in_window(head, offset, room);
    if (!box) return tl::unexpected(box.error());
    offset = box->end();
    // A visitor that returns false stops the walk early, and the result is still a success.
    if (!visit(*box)) break;
  }
  return {};
}

namespace {

// Boxes following each other from `offset` to `end`; a failing box ends the walk, and the
// caller decides whether that fails the list or merely cuts it.
template <class OnFailure>
Result<std::vector<BoxHeader>> boxes_between(ByteView buffer, std::uint64_t offset, std::uint64_t end,
                                             OnFailure on_failure) {
  std::vector<BoxHeader> boxes;
  while (end >= offset + 8) {
    auto box = box_at(buffer, offset, end);
    // The boxes read so far are handed over with the error, so that the prefix variant can keep
    // them while propagate drops them.
    if (!box) return on_failure(std::move(box.error()), std::move(boxes));
    offset = box->end();
    boxes.push_back(std::move(*box));
  }
  return boxes;
}

Result<std::vector<BoxHeader>> propagate(Error error, std::vector<BoxHeader>) { return tl::unexpected(std::move(error)); }

}  // namespace

Result<std::vector<BoxHeader>> top_level_boxes(ByteView buffer) {
  return boxes_between(buffer, 0, buffer.size(), propagate);
}

std::vector<BoxHeader> top_level_boxes_prefix(ByteView buffer) {
  // Dereferencing is sound because this handler turns a failure into a value, leaving no path that
  // yields an error.
  return *boxes_between(buffer, 0, buffer.size(),
                        [](Error, std::vector<BoxHeader> read) -> Result<std::vector<BoxHeader>> { return read; });
}

Result<std::vector<BoxHeader>> child_boxes(ByteView buffer, const BoxHeader& box) {
  // The end is clamped to the buffer, so a parent that is only partly loaded is walked as far as
  // its bytes go.
  return boxes_between(buffer, box.payload_start(), std::min<std::uint64_t>(box.end(), buffer.size()), propagate);
}

Result<BoxHeader> expect_box(ByteView buffer, std::uint64_t offset, std::string_view type) {
  auto box = box_at(buffer, offset, buffer.size());
  if (!box) return box;
  if (!box->is(type)) return fail(fmt::format("se esperaba una caja {} y llegó {}", type, box->type));
  // A size beyond the buffer has already failed in box_at, so this catches trailing bytes: a box
  // of 32 at offset 0 in a buffer of 40 is refused.
  if (box->end() != buffer.size()) {
    return fail(fmt::format("la caja {} declara {} B y llegaron {}", box->type, box->size, buffer.size() - offset));
  }
  return box;
}

// Here the bytes at hand and the range are separate: `available` needs to hold just the header,
// while the size is judged against the range, which may reach far beyond it.
Result<BoxHeader> read_box_header(ByteView available, std::uint64_t file_offset, std::uint64_t range_end) {
  if (range_end < file_offset || range_end - file_offset < 8) return fail(fmt::format("caja truncada en {}", file_offset));
  if (available.size() < 8) return fail(fmt::format("cabecera incompleta en {}", file_offset));
  const std::uint64_t room = range_end - file_offset;
  BoxHeader box{.start = file_offset, .size = load_u32(available, 0), .type = type_at(available, 4)};
  if (box.size == 1) {
    // Both limits matter: the range may have room for the long header while fewer than 16 bytes of
    // it were supplied.
    if (available.size() < 16 || room < 16) return fail(fmt::format("caja de 64 bits truncada en {}", file_offset));
    box.size = load_u64(available, 8);
    box.header_length = 16;
  } else if (box.size == 0) {
    box.size = room;
    box.size_was_zero = true;
  }
  if (box.size < box.header_length || box.size > room) {
    return fail(fmt::format("tamaño de caja inválido {} en {}", box.size, file_offset));
  }
  return box;
}

// With several boxes of the same type the first one wins. The result is a copy, so it does not
// depend on the vector's lifetime.
std::optional<BoxHeader> find_box(const std::vector<BoxHeader>& boxes, std::string_view type) {
  const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const BoxHeader& box) { return box.is(type); });
  if (found == boxes.end()) return std::nullopt;
  return *found;
}

}  // namespace corvetail::core
