/*
 * Checks shard widths, cuts shard prefixes from a SHA-256 digest and compares prefixes, counting
 * one hex digit for every 4 bits.
 */
#include "core/media/lethe_shards.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/crypto/sha256.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Result<void> validate_shard_bits(std::uint8_t bits) {
  if (bits % 4 != 0) return fail(fmt::format("shard_bits must be a multiple of 4 (got {})", bits));
  if (bits > 12) return fail(fmt::format("shard_bits must be <= 12 (got {})", bits));
  return {};
}

std::string shard_prefix_of(ByteView bytes, std::uint8_t bits) {
  const auto digest = sha256(bytes);
  auto hex = hex_encode(ByteView(digest.data(), digest.size()));
  // 12 bits keep 3 of the 64 digits; the minimum stops resize from padding the text.
  hex.resize(std::min<std::size_t>(bits / 4, hex.size()));
  return hex;
}

bool shard_prefix_matches(std::string_view a, std::string_view b, std::uint8_t bits) {
  // At 8 bits two digits count, so "AB12" and "abff" match.
  const std::size_t n = bits / 4;
  if (n == 0) return true;
  // Also keeps the iterators below within both texts.
  if (a.size() < n || b.size() < n) return false;
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace corvetail::core
