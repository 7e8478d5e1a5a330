#pragma once
// The creators' signed deletions of groups this node took (table `group_deletions`), kept after
// the group itself was purged so that a member who was away when it was deleted still learns
// it here: a history page for a group this node no longer holds carries the deletion
// (core/history/page_people.hpp), and its receiver checks it again against the
// creator its own record proves. The caller checks each deletion before it keeps one: only a
// deletion that deleted a group here, or the account's own, is kept. Beside it goes what the
// group's id was made from, when the group's record proved its creator: a member who joined by a
// link and never learnt the creator checks the deletion by the id alone.
//
// Bounded whatever peers send: one deletion a group, each at most `kGroupDeletionBytes` in its
// encoding, and none past `kGroupDeletionKeptSeconds` after this node kept it. The deletion of a
// group this account was a member of (its key is here: keys outlive their groups) stays its whole
// time however many others come, as those are of groups the person joined, which nobody else adds
// to. The others, of groups this node held without their key (a copy a role keeps for the
// network), are what a stranger can multiply: of those, the `kKeylessDeletionsOfACreator` latest
// of each creator stay, and the `kKeylessDeletionsKept` latest of all, so that one creator alone never
// pushes out another's. Rows outlive `purge_group`: they are what is left of the group, and what keeps its
// rows and sends from coming back (messages_insert.hpp, app/outbound/live_send.hpp).
// Writers hold the store's writer lock for the whole call, readers one read connection; every
// call returns the database error when a statement fails.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/groups/group_creator.hpp"
#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// As long as a member who was away is told what it missed (core/messaging/member_leave.hpp).
inline constexpr std::int64_t kGroupDeletionKeptSeconds = 30 * 86'400;
/// Of the deletions of groups whose key is not here: as many of them in all, and of one creator.
inline constexpr std::int64_t kKeylessDeletionsKept = 256;
inline constexpr std::int64_t kKeylessDeletionsOfACreator = 16;
/// A deletion longer than this in its encoding (`encode_delete_group_signal`) is nobody's: a
/// group id, a peer id and a signature take about 150 bytes.
inline constexpr std::size_t kGroupDeletionBytes = 256;

/// Keeps the group's deletion (checked by the caller) as of `now` (Unix seconds), with the
/// `origin` of the group's id when it proves the deletion's signer the creator (any other is left
/// out), unless one of the group is kept already or it is longer than `kGroupDeletionBytes`; then,
/// of every group, deletions kept more than `kGroupDeletionKeptSeconds` before `now` go, and of
/// the groups whose key is not here, those past the latest of their creator's and of all (above).
/// One transaction; whether this one was new here.
Result<bool> keep_group_deletion(SqliteStore& store, const DeleteGroupSignal& deletion, std::int64_t now,
                                 const std::optional<GroupOrigin>& origin = std::nullopt);

/// The group's deletion kept no more than `kGroupDeletionKeptSeconds` before `now`; none
/// otherwise.
Result<std::optional<DeleteGroupSignal>> kept_group_deletion(SqliteStore& store, std::string_view group_id,
                                                             std::int64_t now);

/// Whether a deletion of the group is kept here, whatever its age: the group was deleted here,
/// and takes neither rows nor sends again. On a connection the caller holds (inside its
/// transaction), or on a read connection of its own.
Result<bool> group_deletion_kept(Connection& connection, std::string_view group_id);
Result<bool> group_deletion_kept(SqliteStore& store, std::string_view group_id);
/// The origin of the group's id kept with that deletion; none when it was kept without one.
Result<std::optional<GroupOrigin>> kept_group_origin(SqliteStore& store, std::string_view group_id, std::int64_t now);

}  // namespace corvetail::core
