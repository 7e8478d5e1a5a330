#pragma once
// Small helpers of the account split that live with the store: refusing unknown tables,
// device-level settings keys, whether a merge copied messages, and item owner masks.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "p2p/util/result.hpp"

namespace corvetail::core {

/// The found kind unchanged, or the error "tabla desconocida " + the table name.
template <class Kind>
Result<Kind> unknown_table_error(std::optional<Kind> kind, std::string_view table) {
  if (kind) return std::move(*kind);
  return fail("tabla desconocida " + std::string(table));
}

/// Settings keys that belong to the device rather than to an account.
inline constexpr std::array<std::string_view, 9> kDeviceSettingsPatterns = {
    "network_version",       "media:concurrency_cap", "media:prefetch_enabled",
    "content_filter:",       "hls:legacy_fragments_cleared", "group_stats:initialized",
    "firewall:",             "net-uploads:rate_bps",  "album-own-legacy:"};

/// A pattern ending in ":" matches every key that begins with it; any other pattern only the
/// key equal to it. Byte-wise and case-sensitive; the first match answers.
bool key_matches_patterns(std::span<const std::string_view> patterns, std::string_view key);

/// A merged table with the number of rows copied into it.
using MergedTable = std::pair<std::string, std::uint64_t>;

/// True when a merge copied rows into exactly "messages".
bool has_messages_table(std::span<const MergedTable> merged);

/// Bit 63 of an owner mask: the item also belongs to the fallback account.
inline constexpr std::uint64_t kFallbackOwnerMark = std::uint64_t{1} << 63;

/// The owners of an item named by the groups at `positions` of `group_ids`: each group's mask
/// without the mark bit, plus the fallback account's bit when that is empty or marked.
std::uint64_t owner_mask_of_names(std::span<const std::uint32_t> positions, std::span<const std::string> group_ids,
                                  const std::map<std::string, std::uint64_t>& group_owners, unsigned fallback_bit);

}  // namespace corvetail::core
