#pragma once
// The people of a group as one device of an account tells another. A page of history answered
// to an own device carries what the responder's store records of the group's members (the rows
// of the people its proof counted when they showed themselves, and of those who left, the latest
// first) and the peers that proved to it that they hold the key, so that a device restored from
// the phrase, or back after a while, counts the members its sibling knows though it never met
// them: a reader who only reads and is offline now among them. Only an own device's answer is
// taken in: a stranger's list would let anybody make members up.
//
// Beside them go the members' signed leaves this node keeps (core/store/member_leaves.hpp), and
// those (with the origin below) go to any member by this node's proof on the page that starts
// its ask, so that a member who was away when someone left learns it from whoever heard it: the
// counted members' first, and none whose leaver has shown itself here since. These are taken
// from anyone: each carries its leaver's signature, which the receiver checks
// (core/messaging/member_leave.hpp), and is weighed by what the receiver itself holds of the
// leaver, never by who passed it on (core/messaging/member_leave_standing.hpp).
//
// The list travels as one protocol-buffer record, `PagePeople`:
//   1 members   repeated { 1 account (text), 2 seen_at (int64), 3 left_at (int64), 4 joined_at
//               (int64): when last seen, when it last left and when last seen joining (0: never) }
//   2 key_version (uint32), the key the proofs below were checked against
//   3 provers   repeated { 1 peer (text), 2 proved_at (int64) }
//   4 leaves    repeated DeleteGroupSignal: signed leaves, the latest first (older nodes skip them)
//   5 deletion  DeleteGroupSignal: the creator's deletion of a group the responder purged
//               (`pack_group_gone`; older nodes skip it)
//   6 origin    { 1 name_at_creation (text), 2 creator_peer_id (bytes), 3 created_at_ns (int64) }:
//               what the group's id was made from, when the responder's record proves its creator
//               (older nodes skip it)
//
// The origin goes, on the page that starts an ask, to an own device and to any member by this
// node's proof, and with a kept deletion to one who proves the key: a member who joined by a
// link, which carries nothing of the creator, learns the creator from the first member it meets,
// and checks a deletion by the group's id alone. It proves itself, so it is taken from anyone
// (`take_page_origin`), and it names the creator without a name: the name comes with an
// invitation or a card the creator signed.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/groups/group_creator.hpp"
#include "core/messaging/member_leave_standing.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/records/record_decode_error.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/group_members.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Members a page carries at most, the latest seen or left first.
inline constexpr std::size_t kPagePeopleMembers = 512;
/// An account or peer id longer than this is nobody's.
inline constexpr std::size_t kPagePersonIdCap = 128;
/// Signed leaves a page carries at most: as many as a group keeps.
inline constexpr std::size_t kPageLeaves = static_cast<std::size_t>(kMemberLeavesKept);
/// A name at creation longer than this is no group's.
inline constexpr std::size_t kPageOriginNameCap = 1024;

struct PagePeople {
  std::vector<MemberRecord> members;
  std::uint32_t key_version = 0;
  std::vector<KeyProof> provers;
  /// Each in its encoding (`encode_delete_group_signal`), checked only when taken in.
  std::vector<Bytes> leaves{};
  /// In its encoding too; empty: none.
  Bytes deletion{};
  std::optional<GroupOrigin> origin{};
  bool operator==(const PagePeople&) const = default;
};

Bytes encode_page_people(const PagePeople& people);
/// Past `kPagePeopleMembers` members, `kGroupKeyProofsKept` provers or `kPageLeaves` leaves the
/// rest is dropped, and so is a member or prover whose id is empty or longer than
/// `kPagePersonIdCap`, a deletion longer than `kGroupDeletionBytes`, and an origin whose creator
/// is longer than `kPagePersonIdCap` or whose name is longer than `kPageOriginNameCap`.
RecordResult<PagePeople> decode_page_people(ByteView input);

/// What the store records of the group's people, with the origin its record proves, for an own
/// device; empty when there is nothing or it cannot be read.
Bytes pack_page_people(SqliteStore& store, std::string_view group_id);

/// The group's kept leaves and the origin its record proves, for a member; empty when there are
/// neither or they cannot be read.
Bytes pack_page_leaves(SqliteStore& store, std::string_view group_id);

/// What a group this node left or deleted says of it (history_page.hpp's "salidas"): its kept
/// leaves and the origin kept with its deletion when `proved` (the asker proved the key), and the
/// creator's deletion kept of it as of `now` (core/store/group_deletions.hpp), for whoever asks:
/// the creator said it on the public directory topic as well, and each receiver checks it against
/// the creator its own record proves. Empty when there is neither leave nor deletion.
Bytes pack_group_gone(SqliteStore& store, std::string_view group_id, bool proved, std::int64_t now);

/// Takes in what an own device's page said, at `now`: its rows (group_members.hpp), and its
/// provers when they proved the key this node holds. True when someone became a member here or
/// left here, or a prover came: the count is to be taken again.
Result<bool> import_page_people(SqliteStore& store, std::string_view group_id, ByteView list, std::int64_t now);

/// Takes in the signed leaves of a page's list, whoever answered it, at `now`: each one of this
/// group that its leaver signed, said as `leave_passes_on` allows, of anyone but `own_account`
/// (byte form) and later than the leave of that person kept here is kept, to be passed on, in the
/// share its leaver's standing among `members` and the group's rows earns (`leave_share`, the
/// leaver's signs read through the devices `ties` give it too); the others are refused. A leave
/// kept already is not checked again. The leaves new here, for the count to take.
Result<std::vector<DeleteGroupSignal>> take_page_leaves(SqliteStore& store, std::string_view group_id, ByteView list,
                                                        ByteView own_account, SignalMembers& members, std::int64_t now,
                                                        const PeerTies& ties = {});

/// The creator a page's list proves of `group_id` by its origin, taken into this node's record of
/// the group when that names none this node may act on (`proven_creator` with `own_account`, in
/// byte form: the account's own word in its own store stays), by `take_origin_creator`, without a
/// creator's name: any member may pass an origin on. Before a deletion is checked, so that a
/// member who joined by a link checks it. Whether the record took it; a list without an origin,
/// or with one that proves nobody, changes nothing.
bool take_page_origin(SqliteStore& store, std::string_view group_id, ByteView list, ByteView own_account);

/// The creator's deletion of `group_id` a page's list carries, when it deletes the group here
/// (core/messaging/group_deletion.hpp, `own_account` in byte form); none otherwise: no
/// deletion, one of another group, or one whose signer is not the creator this node's record of
/// the group proves, or whose signature does not hold.
std::optional<DeleteGroupSignal> take_page_group_deletion(SqliteStore& store, std::string_view group_id, ByteView list,
                                                          ByteView own_account);

}  // namespace corvetail::core
