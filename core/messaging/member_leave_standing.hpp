#pragma once
// Whose signed leave a node keeps and passes on (core/messaging/member_leave.hpp). A leave's
// signature proves only that its account said it: anybody can make a key, sign a leave of a
// group whose id they know, and do so for a hundred keys. So a leave is weighed by what this node
// itself holds of its leaver, never by who brought it:
//   - counted: the group's people as the node's book has them (core/messaging/signal_members.hpp:
//     a member the group's own proof shows, a writer of rows opened with the key, the creator, a
//     peer that proved the key, directly or through one of the account's devices) count the
//     leaver. Its leave is kept in the counted share, which nothing else can fill;
//   - seen: the group holds a row of the leaver that no proof ties (a subscription to the topic
//     or a hash-table mention: anybody can make those for ids of their own). Its leave is kept
//     apart, in a share of its own, so that it can still reach a member who counts that row, yet
//     made-up people's leaves push out only one another's;
//   - anyone else: refused. Nobody here counts that person, so its leave changes nothing here
//     and is no one's to pass on.
// And a leave never stands against a later sign of the same person: a row it wrote after it (the
// writer's own clock, as the leave's), its subscription heard after it, or its proof of the key
// made more than the clock skew allowed to live leaves after it (proofs come with every request,
// up to the moment someone leaves, and are timed by this node's clock). Such a leave is an old
// one played again after the person came back: it is neither kept nor passed on.
//
//   SignalMembers members(store, group_id, book);
//   if (auto share = leave_share(store, leave, members, devices)) keep_member_leaves(store, {leave}, now, *share);
#include <optional>
#include <string>
#include <vector>

#include "core/messaging/signal_members.hpp"
#include "core/records/moderation.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The share a leave of its group (its signature checked by the caller) is kept in here, by its
/// leaver's standing in `members` and the group's rows; none when it is refused. `devices` are
/// further peers (base58) known to stand for the leaver, whose signs count as its own. A store
/// that cannot be read refuses it.
std::optional<LeaveShare> leave_share(SqliteStore& store, const DeleteGroupSignal& leave, SignalMembers& members,
                                      const std::vector<std::string>& devices = {});

/// Whether the group holds a sign of the leaver, or of `devices`, later than the leave (see
/// above): a leave that no longer counts, nor is passed on. False when the store cannot say.
bool leave_outlived(SqliteStore& store, const DeleteGroupSignal& leave, const std::vector<std::string>& devices = {});

}  // namespace corvetail::core
