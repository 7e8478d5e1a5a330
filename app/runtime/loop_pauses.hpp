#pragma once
// The pauses of background loops that a test may shorten. CORVETAIL_PAUSES lists
// "name=seconds" entries, comma separated, read once per process; a loop asks for its pause by
// name with the product's own length, which stands wherever the variable is unset, names
// something else or does not parse (said once in the log). No launch of the product sets it.
//
//   CORVETAIL_PAUSES="pchat.contacts_first=2,nerve_outbox.pause=5" corvetail ...
//   const auto pause = loop_pause("nerve_outbox.pause", 60s);   // 5 s here, 60 s elsewhere
//
// The names, each read where its loop starts:
//   pchat.contacts_first   the private chat's contacts loop, before its first pass (60 s)
//   nerve_outbox.first     the Nerve outbox, before its first pass (45 s)
//   nerve_outbox.pause     the Nerve outbox, between two passes (60 s)
#include <map>
#include <string>
#include <string_view>

#include "p2p/core/timer.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

inline constexpr const char* kLoopPausesVariable = "CORVETAIL_PAUSES";

using LoopPauses = std::map<std::string, p2p::Duration, std::less<>>;

/// Fails on an entry without "=", an empty name, seconds that are not a whole number from 0 to
/// 86,400 or a name given twice; blank entries are skipped.
Result<LoopPauses> loop_pauses_from_text(std::string_view text);

/// The pause named `name` in CORVETAIL_PAUSES, or `product` when it names none.
p2p::Duration loop_pause(std::string_view name, p2p::Duration product);

}  // namespace corvetail::app
