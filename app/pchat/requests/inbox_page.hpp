#pragma once
// One page of an inbox as a delivery node answers it: a JSON object whose "items" array holds
// {"id", "ts", "blob"} entries. The node is anyone's: nothing in the body is trusted, and an
// entry that is not usable whole is skipped, never repaired.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "p2p/util/bytes.hpp"

namespace corvetail::app::pchat {

struct InboxItem {
  std::string id;  ///< 32 lower-case hexadecimal digits (any case as the node gave it)
  Bytes blob;
  std::int64_t ts = 0;
};

struct InboxPage {
  /// The usable entries, in the node's order.
  std::vector<InboxItem> items;
  /// Every entry of "items", usable or not: a full page is read on.
  std::size_t entries = 0;
};

/// The page of `body`; empty when the body is no JSON object with an "items" array. An entry
/// is usable when its "id" is 32 hexadecimal digits, its "ts" an integer from 0 to 2^63 − 1 and
/// its "blob" strict unpadded URL-safe base64.
InboxPage read_inbox_page_body(ByteView body);

}  // namespace corvetail::app::pchat
