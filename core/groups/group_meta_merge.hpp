#pragma once
// Merging group metadata that arrives from another node (or a lookup) into the stored record.
// A proper name always wins over a placeholder. A record that proves its creator was made at the
// instant its id proves, and that is its creation time; only a record that proves none keeps the
// earliest time it heard. The member count is never taken from another node: it is this node's
// own (app/group_tasks/group_member_count.hpp). A creator enters only with the id's own proof of
// it (core/groups/group_creator.hpp), replacing one an earlier version took on trust; the
// creator's name comes with that proof as the record carries it (a card opened here carries one
// only in its creator's own hand: core/node/sealed_group_card.hpp), and later only from a card
// the creator signed itself: a member's card naming the creator's id, however it is dated, names
// no one, nor does a lookup's answer, whose publisher is not known here. So a group this account
// made takes its creator's name from this account's own cards alone.
// Here too is the one test of a row that only stands in for its group.
#include <string>
#include <string_view>

#include "core/records/group.hpp"

namespace corvetail::core {

/// Empty, or at least 6 bytes beginning "grupo_" or "group_": a group whose proper name the
/// node has not learnt yet.
bool is_unlearnt_group_name(std::string_view name);

/// The name a row takes while the group's proper name is unknown: "grupo_" and the id's first
/// eight bytes.
std::string placeholder_group_name(std::string_view group_id);

/// Whether the stored row only stands in for a group the node knows by its id (no creator, or
/// the name a placeholder row is given), as a join that found no card leaves it: its card would
/// tell others nothing, and in the hash table, where a put replaces the record, it would take
/// the creator's place. A creator's own name that merely begins "grupo_" is a proper name here.
bool is_placeholder_group(const Group& group);

/// Merges `incoming` into `stored`; the id never changes. `publisher`: the peer id that signed the
/// card `incoming` came in, empty when that is not known.
void merge_group_meta(Group& stored, const Group& incoming, ByteView publisher = {});

/// Whether `after` names another creator than `before` (its id, its name, or what proves it): a
/// merge that learnt the creator is worth storing even when nothing shown changed, since key
/// events and deletions are checked against the proven creator, and the account state records it.
bool creator_changed(const Group& before, const Group& after);

}  // namespace corvetail::core
