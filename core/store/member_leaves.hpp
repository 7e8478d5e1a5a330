#pragma once
// The signed leaves of groups' members that this node holds (table `member_leaves`), kept so
// that its history pages carry them to the members who were away when they were said
// (core/messaging/member_leave.hpp): one per group and person (the leaver's account, base58),
// the latest, with its time and signature. The caller checks each signature before it keeps
// one; a page carries these and each receiver checks them again. The node's own leave of a
// group it left is kept here too, after the group's row is gone, so that it can still tell a
// member who asks (core/history/history_page.hpp).
//
// Peers' pages and the topic add rows here, each in the share its leaver's standing earned
// (core/messaging/member_leave_standing.hpp): the leaves of people the group's own proof counts,
// and apart those of people only seen in it, whose ids anybody can make up. Each share of a group
// keeps its `kMemberLeavesKept` latest, so that leaves of made-up people never push out a counted
// member's, and a leave goes `kLeavePassedOnSeconds` after it was said. Rows go with the group
// (`purge_group`). Writers hold the store's writer lock for the whole call, readers one read
// connection; every call returns the database error when a statement fails.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::int64_t kMemberLeavesKept = 64;

/// Whose leave it is: a person the group's proof counts, or one only seen there.
enum class LeaveShare : std::uint8_t { Seen = 0, Counted = 1 };

/// Keeps each leave (signed, checked by the caller) that is later than the one of its person
/// this node holds, if any, in `share` (a leave held already at the same time moves up to a
/// counted share, never down); then, as of `now`, leaves said more than `kLeavePassedOnSeconds`
/// before it go, of every group, and each share of a group touched keeps its `kMemberLeavesKept`
/// latest. One transaction; the leaves that were new here.
Result<std::vector<DeleteGroupSignal>> keep_member_leaves(SqliteStore& store, std::span<const DeleteGroupSignal> leaves,
                                                          std::int64_t now, LeaveShare share = LeaveShare::Counted);

/// When the leave of each person kept for the group was said, by account.
Result<std::map<std::string, std::int64_t>> kept_leave_times(SqliteStore& store, std::string_view group_id);
/// When the leave of `account` kept for the group was said; none when none is kept.
Result<std::optional<std::int64_t>> kept_leave_time(SqliteStore& store, std::string_view group_id,
                                                   std::string_view account);

/// The group's kept leaves, the counted members' first, each share the latest first.
Result<std::vector<DeleteGroupSignal>> list_member_leaves(SqliteStore& store, std::string_view group_id);

/// Drops the kept leaves of these people (accounts) said before `joined_at`: heard joining
/// since, they are members again and their leave goes no further. How many went.
Result<std::size_t> forget_member_leaves(SqliteStore& store, std::string_view group_id,
                                         const std::vector<std::string>& accounts, std::int64_t joined_at);

}  // namespace corvetail::core
