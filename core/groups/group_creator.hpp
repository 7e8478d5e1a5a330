#pragma once
// Who created a group, as far as this node can tell. A group's id is made from its name at
// creation, its creator's peer id and the creation instant (core/identity/group_id.hpp), so a
// record that carries all three proves its creator to whoever reads it: a member who names
// itself creator in a card or an invitation would have to find a name and an instant that give
// the same 16 bytes under its own peer id. The three are hashed with nothing between them, so a
// creator proves only in the one form every id has (38 bytes, an Ed25519 key inline): the bytes
// then split into name, creator and instant one way alone. A creator nothing proves authorizes
// nothing here (no deletion of the group, no key event) and is never taken from another node's
// record; a proven one is never replaced, as no record can prove another.
//
// Groups made before records carried the instant prove nothing to anyone. One word stands
// without proof: this node's own store naming this very account as creator, which makes the
// group the account's own on its devices (its deletion and key events come from the account).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/group.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// Whether the group's id is the one made from its `name_at_creation`, `creator_peer_id` and
/// `created_at_ns`; never for a record without an instant or whose creator is not a 38-byte
/// Ed25519 peer id.
bool creator_proven(const Group& group);

/// The Unix second of the instant the record proves its group was made at (`created_at_ns`,
/// whole seconds); none when the record proves no creator, whose instant then proves nothing.
std::optional<std::int64_t> proven_creation_second(const Group& group);

/// The creator this node may act on: the one the record proves, else `own_account` when the
/// record names it (an empty `own_account` grants nothing). Empty: none.
Bytes proven_creator(const Group& group, ByteView own_account = {});

/// `stored` takes `incoming`'s creator with its proof and name when `incoming` proves its
/// creator and `stored` proves none: a proven creator replaces a claim an earlier version took
/// on trust. Whether it did.
bool take_proven_creator(Group& stored, const Group& incoming);

/// What a group's id was made from, as any member hands it on to another (a history page carries
/// it): the facts prove themselves, so a member who joined by a link, which carries none of
/// them, learns the creator from whoever it meets, and never by that one's word.
struct GroupOrigin {
  std::string name_at_creation;
  Bytes creator_peer_id;
  std::int64_t created_at_ns = 0;
  bool operator==(const GroupOrigin&) const = default;
};

/// The origin of the record's id, when the record proves its creator; none otherwise.
std::optional<GroupOrigin> proven_origin(const Group& group);

/// Whether `group_id` is the id made from `origin` (`creator_proven`).
bool origin_proves(const GroupOrigin& origin, std::string_view group_id);

/// `take_proven_creator` of the creator `origin` proves of `stored`'s own id, with no creator's
/// name: whoever hands an origin on names nobody. Whether `stored` took it.
bool take_origin_creator(Group& stored, const GroupOrigin& origin);

/// The record as it may enter this node from elsewhere: a creator it does not prove goes, with
/// the creator's name and the unproving instant and name; `own_account` named as creator stays.
void drop_unproven_creator(Group& group, ByteView own_account = {});

}  // namespace corvetail::core
