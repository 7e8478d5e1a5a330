/*
 * Turns the big-endian tables of MP4 box payloads into vectors, refusing a whole table rather than
 * returning part of it. The table readers differ only in start offset, entry width and the load
 * they hand to one shared template, while strided reads check just the position of their last
 * value. Bounds are settled before a byte is loaded, because the load functions do no checking
 * themselves. An empty optional means out of range, whereas an empty vector means that no entries
 * were asked for.
 */
#include "core/media/mp4_tables.hpp"

#include <cstdint>
#include <tuple>

#include "core/media/mp4_boxes.hpp"

namespace corvetail::core {

namespace {

// True when `count` entries of `width` bytes from `start` lie inside `size` bytes; written so
// that no product or sum can wrap, whatever count a peer declared.
bool fits(std::size_t size, std::size_t start, std::size_t count, std::size_t width) {
  if (start > size) return false;
  // The room left is divided by the width: size 20, start 8 and width 4 leave 12 / 4 = 3 entries,
  // so a count of 4 fails. The width must not be 0.
  return count <= (size - start) / width;
}

// Entries i … n-1 of `width` bytes from `start`, each read by `load`.
template <class T, class Load>
std::optional<std::vector<T>> read_entries(ByteView payload, std::size_t start, std::size_t width, std::size_t i,
                                           std::size_t n, Load load) {
  std::vector<T> out;
  // An empty range succeeds before the bounds check, wherever `start` lies. Otherwise `start` is
  // the position of entry 0, not of entry i.
  if (n <= i) return out;
  if (!fits(payload.size(), start, n, width)) return std::nullopt;
  out.reserve(n - i);
  for (std::size_t index = i; index < n; ++index) out.push_back(load(start + width * index));
  return out;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> read_u32_strided(ByteView bytes, std::size_t start, std::size_t count,
                                                           std::size_t step) {
  std::vector<std::uint32_t> out;
  if (count == 0) return out;
  // The last value taken starts at start + (count - 1) × step.
  if (step != 0 && count - 1 > (SIZE_MAX - start) / step) return std::nullopt;
  const std::size_t last = start + (count - 1) * step;
  if (!fits(bytes.size(), last, 1, 4)) return std::nullopt;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) out.push_back(load_u32(bytes, start + k * step));
  return out;
}

std::optional<std::vector<std::uint32_t>> read_stsz_sizes(ByteView payload, std::size_t i, std::size_t n) {
  return read_entries<std::uint32_t>(payload, 12, 4, i, n, [&](std::size_t at) { return load_u32(payload, at); });
}

std::optional<std::vector<std::uint64_t>> read_stco_offsets(ByteView payload, std::size_t i, std::size_t n) {
  return read_entries<std::uint64_t>(payload, 8, 4, i, n, [&](std::size_t at) { return load_u32(payload, at); });
}

std::optional<std::vector<std::uint64_t>> read_co64_offsets(ByteView payload, std::size_t i, std::size_t n) {
  return read_entries<std::uint64_t>(payload, 8, 8, i, n, [&](std::size_t at) { return load_u64(payload, at); });
}

std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> read_stsc_runs(ByteView payload, std::size_t i,
                                                                                   std::size_t n) {
  return read_entries<std::pair<std::uint32_t, std::uint32_t>>(
      payload, 8, 12, i, n, [&](std::size_t at) { return std::pair{load_u32(payload, at), load_u32(payload, at + 4)}; });
}

std::optional<std::uint32_t> read_u32_at(ByteView payload, std::size_t at) {
  if (!fits(payload.size(), at, 1, 4)) return std::nullopt;
  return load_u32(payload, at);
}

std::optional<PictureSize> tkhd_dimensions(ByteView tkhd_payload) {
  if (tkhd_payload.empty()) return std::nullopt;
  const bool version1 = tkhd_payload[0] == 1;
  if (tkhd_payload.size() < (version1 ? 96u : 84u)) return std::nullopt;
  // Nine values take 36 bytes, so version 0 has the matrix at 40, the width at 76 and the height
  // at 80; version 1 has each 12 bytes later. The length check above covers the unchecked loads
  // below.
  const auto matrix = read_u32_strided(tkhd_payload, version1 ? 52 : 40, 9, 4);
  if (!matrix) return std::nullopt;
  PictureSize size{load_u32(tkhd_payload, version1 ? 88 : 76) >> 16, load_u32(tkhd_payload, version1 ? 92 : 80) >> 16};
  const auto [a, b, c, d] = std::tuple((*matrix)[0], (*matrix)[1], (*matrix)[3], (*matrix)[4]);
  // With a = d = 0 and b = 0x00010000, 1920 x 1080 comes out as 1080 x 1920.
  if (a == 0 && d == 0 && (b != 0 || c != 0)) std::swap(size.width, size.height);
  return size;
}

}  // namespace corvetail::core
