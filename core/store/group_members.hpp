#pragma once
// The people known to have joined each group: one row per person (the base58 peer id of the
// account, or of a peer whose account is not known), with the last time a lookup, a subscription
// or a sign of its own saw it, so that a member counts while offline and a count gathered over
// several sightings keeps everyone seen. A row is tied when the group's own rows prove its person
// a member (`group_key_holders`): only tied rows count (`counted_group_members`), and a tied row
// stays. An untied row (one an own device passed on, one an earlier version made for any peer
// that showed itself, or one whose proof is gone) counts for nothing and ages out a day after its
// last sighting. Ties follow the proof each time members are recorded
// (`settle_group_member_ties`). A person who said it left the group (`record_group_members_left`)
// is kept as left and counts no more, tied or not, whatever a lookup or a subscription shows of
// it afterwards (the hash table keeps naming a member for two days after its last announcement,
// one who left goes on to other groups with the same peers, and its program may come back to
// the topic without the key): only a sign of its own later than its leave brings it back
// (`record_group_member_back`), or another device of the account that saw it join since. Rows
// of earlier versions were last seen when this version first opened the file. Rows go with the
// group (`purge_group`).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// A group keeps at most this many members. Past it, the untied rows seen longest ago, then
/// the tied ones, make room for whoever is seen now, so that made-up members, each brought by
/// a peer of its own, cannot keep a real newcomer out.
inline constexpr std::int64_t kGroupMembersKept = 10000;

/// How long an untied member counts after its last sighting: the life of a membership
/// announcement in the hash table.
inline constexpr std::int64_t kUntiedMemberSeconds = 86'400;

/// How long a person who left is kept as left: the life of the last membership announcement it
/// made in the hash table, which lookups may still find.
inline constexpr std::int64_t kLeftMemberSeconds = 2 * 86'400;

/// One member seen by a lookup, a subscription or a sign of its own.
struct MemberSighting {
  std::string account;
  bool tied = false;
};

struct RecordedMembers {
  /// The sightings that had no row before.
  std::size_t added = 0;
  /// The group's members after the recording, in text order.
  std::vector<std::string> accounts;
};

/// Records the sightings as the group's members, seen at `seen_at` (Unix seconds): new ones are
/// added, known ones take the later time and keep a tie once they had one, one who left stays
/// left; untied members last seen more than `kUntiedMemberSeconds` before `seen_at` go, so do
/// those left more than `kLeftMemberSeconds` before it, and the group is trimmed to
/// `kGroupMembersKept` (those who left first). All or nothing.
Result<RecordedMembers> record_group_members(SqliteStore& store, std::string_view group_id,
                                             const std::vector<MemberSighting>& sightings, std::int64_t seen_at);

/// Records that these people (accounts, or peers as themselves) left the group at `left_at`,
/// known here or not (one seen joining later than that stays); all or nothing. The group's
/// members afterwards, in text order.
Result<std::vector<std::string>> record_group_members_left(SqliteStore& store, std::string_view group_id,
                                                           const std::vector<std::string>& accounts,
                                                           std::int64_t left_at);

/// A row as another device of the account tells it (core/history/page_people.hpp): who, when
/// last seen there, when last seen joining and when last it left (0: never).
struct MemberRecord {
  std::string account;
  std::int64_t seen_at = 0;
  std::int64_t joined_at = 0;
  std::int64_t left_at = 0;
  bool operator==(const MemberRecord&) const = default;
};

/// The group's rows, members and those who left, the latest seen or left first, at most `limit`.
Result<std::vector<MemberRecord>> group_member_records(SqliteStore& store, std::string_view group_id,
                                                       std::size_t limit);

/// Takes in the rows another device of the account recorded, as of `now`: a row not held here
/// comes as it is there (making room as a sighting does), a held one takes the later sighting,
/// join and leave of the two; ties stay this node's own, settled by its own proof. Then rows too
/// old go, as when members are recorded. All or nothing; how many people it made members here
/// or left here.
Result<std::size_t> merge_group_member_records(SqliteStore& store, std::string_view group_id,
                                               const std::vector<MemberRecord>& rows, std::int64_t now);

/// Drops these ids from the group's members (a device recorded as itself before a certificate
/// named its account), all or nothing; how many were there.
Result<std::size_t> forget_group_members(SqliteStore& store, std::string_view group_id,
                                         const std::vector<std::string>& ids);

/// The accounts recorded as the group's members (not those who left), in text order.
Result<std::vector<std::string>> group_members(SqliteStore& store, std::string_view group_id);

/// Those of them whose row is tied: the members the group's count counts, in text order.
Result<std::vector<std::string>> counted_group_members(SqliteStore& store, std::string_view group_id);

/// The people the group's own rows prove members, in byte form: whoever signed a row this
/// node opened with the group's key (or, in a group that never had a key, a row written in the
/// clear), whoever proved it holds the key the group holds now (`group_key_provers`), and the
/// creator the group's record proves (`get_proven_group_creator`) once the group holds its key.
/// A creator the record merely names, a row still sealed, or one offered in the clear in a keyed
/// group, proves nothing: any member can name a creator, and anybody who knows the group's id
/// can make such a row. Reads the group's messages once.
Result<std::set<Bytes>> group_key_holders(SqliteStore& store, std::string_view group_id);

/// Whether `group_key_holders` would list `person`, read as it stands now; stops at its first
/// proving row.
Result<bool> proves_group_member(SqliteStore& store, std::string_view group_id, ByteView person);

/// Ties the group's rows of the `proven` accounts (base58) and unties every other, all or
/// nothing: a tie that an earlier rule gave, or one whose proof is gone, does not stay.
Result<void> settle_group_member_ties(SqliteStore& store, std::string_view group_id,
                                      const std::set<std::string>& proven);

/// The group's members' rows with their ties (not those who left), in text order.
struct GroupMemberRow {
  std::string account;
  bool tied = false;
  bool operator==(const GroupMemberRow&) const = default;
};
Result<std::vector<GroupMemberRow>> group_member_rows(SqliteStore& store, std::string_view group_id);

/// What the group holds of one person through any of `peers` (base58: the account, and the
/// devices known to be its), as another's word about that person is weighed against the person's
/// own signs: whether any has a row here (a member or one who left), when last one was seen
/// joining (as another device of the account, or an earlier version, heard it subscribe) and when
/// last one proved the key (this node's clock; 0: never).
struct PersonTraces {
  bool recorded = false;
  std::int64_t joined_at = 0;
  std::int64_t proved_at = 0;
  bool operator==(const PersonTraces&) const = default;
};
Result<PersonTraces> person_traces(SqliteStore& store, std::string_view group_id,
                                   const std::vector<std::string>& peers);

/// When one of `peers` (base58) last wrote a row of the group that proves it a member (as
/// `group_key_holders` reads them) dated after `since`, by the writer's own clock; none when none
/// did.
Result<std::optional<std::int64_t>> last_written_since(SqliteStore& store, std::string_view group_id,
                                                       const std::vector<std::string>& peers, std::int64_t since);

/// A person the group records as left and not seen joining since, and when it left: this node's
/// clock for a leave heard on the topic, the leaver's own for a signed one a page passed on.
struct LeftMember {
  std::string account;
  std::int64_t left_at = 0;
  bool operator==(const LeftMember&) const = default;
};
/// The group's people recorded as left, in text order.
Result<std::vector<LeftMember>> group_members_left(SqliteStore& store, std::string_view group_id);
/// `account` recorded as left in the group; none when it is a member or has no row there.
Result<std::optional<LeftMember>> group_member_left(SqliteStore& store, std::string_view group_id,
                                                   std::string_view account);

/// Counts `account`, recorded as left, as a member again, shown back at `back_at` by a sign of its
/// own: from then, or from just after its leave when that was recorded by a clock ahead of the
/// sign's, so that a leave later than the sign still counts against it. False when it was not
/// recorded as left.
Result<bool> record_group_member_back(SqliteStore& store, std::string_view group_id, std::string_view account,
                                      std::int64_t back_at);

}  // namespace corvetail::core
