/*
 * Matches settings keys against patterns, looks for "messages" among merged tables, and combines
 * the owner masks of an item's groups into one.
 */
#include "core/store/account_split_store.hpp"

#include <algorithm>

namespace corvetail::core {

bool key_matches_patterns(std::span<const std::string_view> patterns, std::string_view key) {
  return std::any_of(patterns.begin(), patterns.end(), [key](std::string_view pattern) {
    // "firewall:" matches "firewall:a", but "network_version" does not match "network_version2".
    // The empty test must come first, since back() on an empty view is undefined.
    if (!pattern.empty() && pattern.back() == ':') return key.starts_with(pattern);
    return key == pattern;
  });
}

bool has_messages_table(std::span<const MergedTable> merged) {
  return std::any_of(merged.begin(), merged.end(), [](const MergedTable& table) { return table.first == "messages"; });
}

std::uint64_t owner_mask_of_names(std::span<const std::uint32_t> positions, std::span<const std::string> group_ids,
                                  const std::map<std::string, std::uint64_t>& group_owners, unsigned fallback_bit) {
  const std::uint64_t fallback = std::uint64_t{1} << fallback_bit;
  std::uint64_t mask = 0;
  for (auto position : positions) {
    // Each position must be a valid index into `group_ids`; it is not checked.
    auto found = group_owners.find(group_ids[position]);
    const std::uint64_t stored = found == group_owners.end() ? 0 : found->second;
    const std::uint64_t low = stored & ~kFallbackOwnerMark;
    mask |= low;
    // With fallback_bit 2, a marked group owned by bit 0 gives 1 | 4 = 5, and an unknown group
    // gives 4.
    if (low == 0 || (stored & kFallbackOwnerMark) != 0) mask |= fallback;
  }
  return mask;
}

}  // namespace corvetail::core
