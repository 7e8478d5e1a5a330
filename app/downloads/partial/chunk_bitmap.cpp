/*
 * Turns sizes into a chunk count, hex text into one flag per chunk, and flags into a byte total.
 * The count sizes the flags, and bitmap_bytes_received takes its number of chunks from their
 * length, so the flags and the sizes passed with them must belong together.
 */
#include "app/downloads/partial/chunk_bitmap.hpp"

#include <optional>
#include <string>

#include "core/media/object_names.hpp"

namespace corvetail::app::downloads {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::uint64_t chunk_count(std::uint64_t total_size, std::uint64_t chunk_size) {
  if (total_size == 0 || chunk_size == 0) return 0;
  // Rounds up by the remainder, because adding chunk_size - 1 first could overflow.
  return total_size / chunk_size + (total_size % chunk_size != 0 ? 1 : 0);
}

std::vector<std::uint8_t> decode_chunk_bitmap(std::string_view hex, std::uint64_t n) {
  std::vector<std::uint8_t> flags(n, 0);
  if (hex.size() % 2 != 0) return flags;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto high = hex_digit(hex[i]);
    auto low = hex_digit(hex[i + 1]);
    // No flag has been set yet, so one bad character leaves them all clear.
    if (!high || !low) return flags;
    bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  for (std::uint64_t i = 0; i < n && i / 8 < bytes.size(); ++i) {
    // With the text "a0", byte 0 is 10100000 in binary, so chunks 0 and 2 are held.
    flags[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
  }
  return flags;
}

std::uint64_t bitmap_bytes_received(const std::vector<std::uint8_t>& flags, std::uint64_t total_size,
                                    std::uint64_t chunk_size) {
  const std::uint64_t n = flags.size();
  if (n == 0 || total_size == 0 || chunk_size == 0) return 0;
  const std::uint64_t before_last = chunk_size * (n - 1);
  // For 5,000,000 bytes in three chunks of 2,097,152, the last covers 5,000,000 - 4,194,304 =
  // 805,696; the comparison keeps a smaller total from wrapping below zero.
  const std::uint64_t last = total_size > before_last ? total_size - before_last : 0;
  std::uint64_t bytes = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (flags[i]) bytes += i + 1 == n ? last : chunk_size;
  }
  return bytes;
}

std::filesystem::path partmeta_path(const std::filesystem::path& account_folder, std::string_view cid) {
  return account_folder / "media" / (core::safe_path_component(cid) + ".partmeta");
}

}  // namespace corvetail::app::downloads
