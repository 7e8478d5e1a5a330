#pragma once
// The signed withdrawals of group messages by their authors that this node holds (table
// `message_deletions`), kept so that its history pages carry them to members who were not
// listening when they went out. A withdrawal is held whether or not this node has the row yet: a
// member who never had the row passes it on all the same, and a row that comes later is checked
// against it then. One withdrawal per (group, message, signer): a signer who is not the row's
// author withdraws nothing, and must not crowd out the author's own.
//
// A withdrawal is matched when its row is held here, opened and written by its signer, or was
// deleted here; any other waits for its row. Once a row is deleted here, the withdrawal that
// took it is the one kept for it: another signer's, which cannot be its author's, is not kept.
//
// Remote peers add rows here, so a group's withdrawals are bounded by count and by bytes, and
// the waiting ones by count: each signer the caller knows as a member has a bound of its own,
// and the signers it does not know share one, since anyone can make keys by the thousand and
// sign with each. What gives way is told by what it may still do: a waiting withdrawal of a
// signer the caller does not know first, then a known member's waiting one, the newest-dated
// first in both (a made-up date can only be in the past, the caller refuses one ahead of the
// clock, so it never pushes out one that came before it), and only then a matched one, the
// oldest first, which by then has reached most members. What gives way is said in the log. Age
// alone takes nothing away: a row can come weeks after its withdrawal.
//
// Each withdrawal keeps the peer that passed it on here (its source). Within the unknown
// signers' share, the source holding the most of it gives way first: a member that plants a
// thousand made-up withdrawals fills its own part of the share and pushes out only its own,
// while the genuine one of a writer this node never met, passed on by another member, stays.
// Members' pages leave waiting withdrawals here, and so do authors handing over their own on the
// group's topic before their rows, each its own source. Those of authors this node does not
// count, each its own signer and its own source, are parted instead by the peer that relayed them
// here (the gossip neighbour that handed the message over, which a sender cannot choose the way
// it chooses keys: a new one takes a connection of its own), and within such a part the
// oldest-dated gives way first. So a keyless program that floods fresh keys dated now through its
// own connection pushes out only its own, while the genuine one an author handed over before its
// row, through another peer, stays; one that floods through the same relay as a genuine one is
// held only to the oldest-dated rule. So the parts are as many as the members, and the relays.
//
// What this node passes on to the members is what it can stand for: the matched withdrawals,
// and the waiting ones of signers it knows (`list_deletions_passed_on`). A made-up key's
// withdrawal of a row nobody holds goes no further than the node it was handed to.
//
// Writers hold the store's writer lock for the whole call, readers one read connection; every
// call returns the database error when a statement fails.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::int64_t kMessageDeletionsCap = 20'000;
/// Summed over a group's message ids, media ids, signers and signatures.
inline constexpr std::int64_t kMessageDeletionsBytes = 4 << 20;
inline constexpr std::int64_t kWaitingDeletionsPerSigner = 1'000;
/// Summed over every signer the caller does not know as a member.
inline constexpr std::int64_t kStrangersWaitingDeletions = 1'000;

/// Whether the group's members include the signer (peer id bytes), by the caller's word.
using KnownSigner = std::function<bool(ByteView signer)>;

/// Keeps each withdrawal not held yet (the first one of a signer for a message stays, with the
/// source that passed it on: peer id bytes, empty for this node's own, the signer's for one it
/// handed over on the topic; and, for those, the `relay` that handed it to this node); when any
/// was new, bounds each group it touched as above, `known` telling the members' waiting ones (none
/// without it). One transaction; how many were new.
Result<std::size_t> record_message_deletions(SqliteStore& store, std::span<const DeleteMediaSignal> signals,
                                             const KnownSigner& known = {}, ByteView source = {},
                                             ByteView relay = {});

/// How far before the second a page is asked from the withdrawals it carries reach, on the page
/// that starts an ask (one that names no row of that second): a member that took its rows from
/// another who missed a withdrawal asks from a second past the withdrawal, and must still hear of
/// it whenever it meets one who holds it.
inline constexpr std::int64_t kWithdrawalsLookBack = 30 * 86'400;

/// The second after which a page asked after `after` lists its withdrawals: `kWithdrawalsLookBack`
/// earlier for the page that starts an ask (`starts`), `after` itself for the pages that go on
/// from it; 0 (all) when that reaches the beginning.
std::int64_t withdrawals_listed_after(std::int64_t after, bool starts);

/// The group's withdrawals dated after `since` (all of them when `since` < 1), oldest first.
Result<std::vector<DeleteMediaSignal>> list_message_deletions(SqliteStore& store, std::string_view group_id,
                                                              std::int64_t since);

/// As `list_message_deletions`, only those this node passes on: the matched ones, and the
/// waiting ones whose signer `known` counts (asked once a signer, after the listing's read).
Result<std::vector<DeleteMediaSignal>> list_deletions_passed_on(SqliteStore& store, std::string_view group_id,
                                                                std::int64_t since, const KnownSigner& known);

/// The group's withdrawals whose message is stored here, in no particular order.
Result<std::vector<DeleteMediaSignal>> list_deletions_of_held_rows(SqliteStore& store, std::string_view group_id);

/// The withdrawals held for one message.
Result<std::vector<DeleteMediaSignal>> list_deletions_of(SqliteStore& store, std::string_view group_id,
                                                         std::string_view message_id);

/// Drops one withdrawal (its group, message and signer).
Result<void> forget_message_deletion(SqliteStore& store, const DeleteMediaSignal& signal);

}  // namespace corvetail::core
