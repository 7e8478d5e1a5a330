#pragma once
// The change projection: a key that the store queued in `acct_changes` is brought in line with
// what the store now holds (a new value, a deletion, or nothing), family by family. A key that
// waits to be applied from the nodes (in the pending set) is handed back untouched: projecting
// it now would overwrite the account's newer value with the store's older one. So is a group's
// "grp/" key while its "gkey/" waits.
//
// Keys that the store holds for another account (`acct_foreign`) stay out of the account state
// until a gesture claims them, or until the replica learns a record for them from the nodes
// ("read/", "gkey/" and "set/inbox_epoch" excepted: those stay foreign while marked).
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

using AcctKeySet = std::set<std::string, std::less<>>;

struct ProjectionOutcome {
  /// Keys to queue again, in batch order.
  std::vector<std::string> requeue;
  /// Keys whose projection wrote a value or a deletion.
  std::uint64_t written = 0;
};

/// Projects every key of the batch in order. A malformed key and a record too big for the
/// account state are logged and dropped; every other failure requeues its key.
ProjectionOutcome project_changed_keys(PchatService& service, std::span<const std::string> batch,
                                       const AcctKeySet& pending);

}  // namespace corvetail::app::pchat
