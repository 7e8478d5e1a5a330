#pragma once
// Whose signed leave a node keeps and passes on (core/messaging/member_leave.hpp). A leave's
// signature proves only that its account said it: anybody can make a key, sign a leave of a
// group whose id they know, and do so for a hundred keys. So a leave is weighed by what this node
// itself holds of its leaver, never by who brought it:
//   - counted: the group's people as the node's book has them (core/messaging/signal_members.hpp:
//     a member the group's own proof shows, a writer of rows opened with the key, the creator, a
//     peer that proved the key, directly or through one of the account's devices) count the
//     leaver. Its leave is kept in the counted share, which nothing else can fill;
//   - seen: the group holds a row of the leaver that no proof ties here (one another device of
//     the account passed on, one an earlier version made for any peer it saw, one whose proof is
//     gone; a subscription or a hash-table mention makes none). Its leave is kept apart, in a
//     share of its own, so that it can still reach a member who counts that person, yet leaves of
//     people nobody counts push out only one another's;
//   - anyone else: refused. Nobody here counts that person, so its leave changes nothing here
//     and is no one's to pass on.
// And a leave never stands against a later sign of the same person: a row it wrote after it (the
// writer's own clock, as the leave's), or its proof of the key, or a join another device of the
// account saw, made more than the clock skew allowed to live leaves after it (proofs come with
// every request, up to the moment someone leaves, and those and joins are timed by this node's
// clock, or its sibling's, not the leaver's). Such a leave is an old one played again after the
// person came back: it is neither kept nor passed on.
//
// The same signs count a person who left as a member again once they reach this node, whichever
// way they come and whatever the order: a member that took a leave before the leaver's later rows
// reached it counts the leaver again when they do (`count_leavers_back`, asked about the signers
// of what just came, so that the work a row or a proof costs does not grow with the people who
// left). Only the person's own signature makes such a sign: a row is admitted only under its
// writer's, a proof names the peer the secure channel authenticated, and a device counts for an
// account only by a certificate that account signed. A subscription is never one: any peer can
// make up an id and subscribe under it, and a leaver's program may come back to the topic without
// the key; this node records none (app/group_tasks/group_member_count.hpp).
//
//   SignalMembers members(store, group_id, book);
//   if (auto share = leave_share(store, leave, members, devices)) keep_member_leaves(store, {leave}, now, *share);
//   auto back = count_leavers_back(store, group_id, ties, writers);   // after rows or proofs came
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/messaging/member_leave.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/records/moderation.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// How this node ties peers (base58) to people, by the device certificates it holds: the peers
/// known to stand for an account besides it (its devices), and the account a device stands for
/// (none for a peer that stands for itself). Empty functions tie nobody.
struct PeerTies {
  std::function<std::vector<std::string>(const std::string& account)> devices_of;
  std::function<std::optional<std::string>(const std::string& peer)> account_of;

  std::vector<std::string> devices(const std::string& account) const {
    return devices_of ? devices_of(account) : std::vector<std::string>{};
  }
  std::optional<std::string> account(const std::string& peer) const {
    return account_of ? account_of(peer) : std::nullopt;
  }
};

/// How long after a leave's signed time a leave heard on the topic may be recorded here by this
/// node's clock: it is taken within the clock skew of that time, and recorded by a job that may
/// wait behind others. A recorded time later than that is another leave's.
inline constexpr std::int64_t kLeaveRecordedWithin = 2 * kLeaveClockSkew;

/// The share a leave of its group (its signature checked by the caller) is kept in here, by its
/// leaver's standing in `members` and the group's rows; none when it is refused. `devices` are
/// further peers (base58) known to stand for the leaver, whose signs count as its own. A store
/// that cannot be read refuses it.
std::optional<LeaveShare> leave_share(SqliteStore& store, const DeleteGroupSignal& leave, SignalMembers& members,
                                      const std::vector<std::string>& devices = {});

/// Whether the group holds a sign of the leaver, or of `devices`, later than the leave (see
/// above): a leave that no longer counts, nor is passed on. False when the store cannot say.
bool leave_outlived(SqliteStore& store, const DeleteGroupSignal& leave, const std::vector<std::string>& devices = {});

/// Counts again each person the group records as left (core/store/group_members.hpp) that one of
/// `signers` or of the provers of `heard` stands for (itself, or the account `ties` give it: peers
/// in base58 whose signs just came) and whose own sign later than the leave is here: a row it, or
/// one of the devices `ties` give it, wrote dated after the leave's signed time (both are the
/// leaver's clock), or a proof of the key one of them made more than the clock skew after it
/// (proofs are timed by this node's clock), stored or among `heard` (checked just now, not stored
/// yet). Without the signed leave (an older node's, or one no longer kept) the time the leave was
/// recorded stands for it, and a row too must pass that by the skew. The person counts from its
/// latest such sign, its kept leave, outlived, goes no further from here, and the rows of its
/// devices, recorded as left beside it, go: they are that person. A device's row is never counted
/// again as a person of its own. A few statements for each person asked about, whoever else left.
/// The accounts counted again, in text order; the store's error when it cannot say.
Result<std::vector<std::string>> count_leavers_back(SqliteStore& store, std::string_view group_id, const PeerTies& ties,
                                                    std::span<const std::string> signers,
                                                    std::span<const KeyProof> heard = {});

/// `count_leavers_back` of everyone the group records as left, by the signs stored here: a row
/// or a proof stored by a road that told nobody counts its person again all the same. A few
/// statements for each person who left: for a count asked by this node (a lookup), never for what
/// a peer sends.
Result<std::vector<std::string>> count_every_leaver_back(SqliteStore& store, std::string_view group_id,
                                                         const PeerTies& ties);

}  // namespace corvetail::core
