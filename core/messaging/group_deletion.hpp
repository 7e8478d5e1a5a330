#pragma once
// Whether a creator's signed deletion deletes a group this node holds, whichever road brought
// it: the creator's own message on the group's topic, or a history page of a program that took
// it and purged the group since (core/history/page_people.hpp). It must be signed by the
// creator the group's record proves (core/groups/group_creator.hpp: the one its id proves, or
// this account itself): a member's deletion, a leave in the same record form, a deletion of
// another group or one whose signature does not hold counts for nothing.
#include <string_view>

#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

enum class GroupDeletionVerdict { IgnoreChat, NotCreator, Unsigned, Apply };

/// "IgnoreChat", "NotCreator", "Unsigned", "Apply".
std::string_view verdict_name(GroupDeletionVerdict verdict);

/// `IgnoreChat` for a private chat (or when the store cannot tell); `NotCreator` for a group this
/// node does not hold, one whose creator nothing proves or a deletion that names another;
/// `Unsigned` when the named creator's signature does not hold. `own_account` is this node's
/// account.
GroupDeletionVerdict check_group_deletion(SqliteStore& store, const DeleteGroupSignal& deletion,
                                          ByteView own_account);

/// The deletion as its creator publishes it on the group's topic: a gossip envelope of type
/// `delete_group` sent by the creator at the deletion's time. Whoever makes it from the same
/// deletion makes the same bytes, so a copy a member hands on is the creator's own message to
/// every program that took that already (gossip names a message by its bytes).
Bytes group_deletion_envelope(const DeleteGroupSignal& deletion);

}  // namespace corvetail::core
