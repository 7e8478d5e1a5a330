#pragma once
// One page of an old inbox's listing as the sweep reads it. Only each entry's "id" and "ts"
// count; the blobs are never decoded, since everything listed is deleted unread. The node is
// anyone's: an entry whose id or time is unusable is skipped, never repaired, yet it still
// counts toward the page size, so a full page of junk is read on.
//
//   const SweepPage page = read_sweep_page(response.body, after);
//   if (page.entries < kInboxPageItems) ...  // the end of the inbox
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "p2p/util/bytes.hpp"

namespace corvetail::app::pchat {

struct SweepPage {
  /// The ids of the usable entries, in the node's order.
  std::vector<std::string> ids;
  /// Every entry of "items", usable or not.
  std::size_t entries = 0;
  /// The largest time of a usable entry, and never below the `after` the page was asked for.
  std::int64_t highest = 0;
};

/// The page of `body`, asked for after the time `after`; no entries when the body is no JSON
/// object with an "items" array. An entry is usable when its "id" is 32 lower-case hexadecimal
/// digits and its "ts" an integer from 0 to 2^63 − 1.
SweepPage read_sweep_page(ByteView body, std::int64_t after);

}  // namespace corvetail::app::pchat
