#pragma once
// Key ranges over text keys: the keys that begin with a prefix are exactly those in
// [prefix, prefix_upper_bound(prefix)) in SQLite's default (byte-wise) text order.
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::core {

/// The prefix with its last byte increased by one; absent for the empty prefix and for a last
/// byte of 0x7F or above (which covers every prefix ending in a non-ASCII character).
inline std::optional<std::string> prefix_upper_bound(std::string_view prefix) {
  if (prefix.empty()) return std::nullopt;
  auto last = static_cast<unsigned char>(prefix.back());
  if (last >= 0x7F) return std::nullopt;
  std::string bound(prefix);
  bound.back() = static_cast<char>(last + 1);
  return bound;
}

}  // namespace corvetail::core
