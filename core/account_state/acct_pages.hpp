#pragma once
// How the account state is cut into the pages published on the nodes, and the digest that tells
// whether a page changed. Placement depends on the key alone (SHA-256 of it, or of the group or
// chat id inside it), so every device puts a key on the same page: the vault takes the upper
// half of the pages, groups, their keys, chats and links the second quarter, everything else
// the first quarter; a group's record and its key share a page.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/account_state/acct_map.hpp"

namespace corvetail::core {

using AcctEntry = std::pair<std::string, AcctRecord>;
using PageDigest = std::array<std::uint8_t, 32>;

/// SHA-256 over the entries in their order, each as: key length (4 bytes big-endian), key,
/// lamport, device, wall_s (8 bytes big-endian each), 1 live or 0 deleted, and for a live one
/// the value's length (4 bytes big-endian) and the value.
PageDigest page_digest(std::span<const AcctEntry> entries);
/// The same over every record of a map, in key order.
PageDigest map_page_digest(const AcctMap& map);

/// The page of `key` in a layout of `layout` pages (0 counts as 1).
std::uint32_t acct_page_of(std::string_view key, std::uint32_t layout);
/// The snapshot (in key order) cut into `layout` pages (at least one), each in key order.
std::vector<std::vector<AcctEntry>> assign_pages(std::span<const AcctEntry> snapshot, std::uint32_t layout);

struct PageLayoutChoice {
  std::uint32_t layout = 1;
  bool too_big = false;
};
/// The fewest pages, from `minimum` (capped at 1,024) doubling, whose largest page encodes to at
/// most 196,608 bytes; at 1,024 pages the state is too big when a page reaches 1,048,547 bytes.
PageLayoutChoice choose_page_layout(std::span<const AcctEntry> snapshot, std::uint64_t minimum);

}  // namespace corvetail::core
