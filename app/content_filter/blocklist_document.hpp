#pragma once
// The blocklist document a Nerve node serves at "/blocklist.json": one JSON array whose
// elements are {"hash", "type", "category"} objects (other members ignored) or arrays of exactly
// those three strings in that order. The document comes from another node: it is refused whole
// when anything is wrong (not an array, text after it, a member missing, given twice or not a
// string), so nothing of a bad document is ever stored. The values themselves are not checked.
#include <string_view>
#include <vector>

#include "core/store/blocklist.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

/// The entries in document order, or why the document is refused.
Result<std::vector<core::BlocklistEntry>> parse_blocklist_document(std::string_view text);

}  // namespace corvetail::app
