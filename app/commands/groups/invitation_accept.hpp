#pragma once
// Accepting an invitation: a group whose creator's deletion this node keeps is refused, with
// nothing stored; each other selected group gets the invitation's key when the node holds
// none; a group the node already has gets a key event and its waiting messages opened, and the
// creator the entry proves; any other group goes on the shelf of saved invitations. Nothing here
// joins over the network.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/groups/invitation_answers.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/invitation/invitation_records.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app {

struct CommandEnv;

/// The group key an entry makes usable, and whether it was stored now. A stored key is never
/// replaced: an entry carrying another key gives no key (and an INFO line naming both versions),
/// and so does a private chat or an id the store cannot tell from one.
std::pair<std::optional<core::GroupKeyBytes>, bool> apply_invitation_key(const core::InvitationGroupFile& entry,
                                                                         core::SqliteStore& store);

/// The results of the entries whose ids were selected, in invitation order. Fails with
/// "La invitación no contiene ninguno de los grupos seleccionados" when none was, and with the
/// starting sentence when the node's key pair is needed before start-up has loaded it. Runs on a
/// blocking worker; once when anything was handled, wakes the private chat's contact slots (a
/// held group may have taken its key) and emits `groups-changed` "invitation".
tl::expected<std::vector<JoinResult>, std::string> save_invitation_groups(const core::CorveInvitation& invitation,
                                                                          const std::vector<std::string>& selected,
                                                                          const CommandEnv& env);

/// Signs and stores the node's key event for a key it now holds, publishes it, and opens the
/// group's messages that waited for the key. Answers how many messages opened.
std::uint64_t use_new_group_key(const CommandEnv& env, core::SqliteStore& store, const std::string& group_id,
                                const core::GroupKeyBytes& key, std::uint32_t key_version,
                                const p2p::Keypair& keypair);

/// The held group takes the creator the entry proves (core/groups/group_creator.hpp) when its
/// row proves none; whether it did. An entry that proves nothing changes nothing.
bool adopt_invitation_creator(core::SqliteStore& store, const core::InvitationGroupFile& entry);

/// A result for the entry with nothing done yet.
JoinResult fresh_join_result(const core::InvitationGroupFile& entry);

/// The entry a shelf row was saved from, for checking its signature again.
core::InvitationGroupFile entry_of_saved(const core::SavedInvitationRow& row);

}  // namespace corvetail::app
