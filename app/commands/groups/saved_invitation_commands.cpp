// The shelf of saved invitations: listing it, joining from it and removing from it.
#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/group_membership.hpp"
#include "app/commands/groups/invitation_accept.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/invitation/invitation_signature.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/invitations.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kNotOnShelf = "Ese grupo ya no está en la repisa";
constexpr const char* kShelfSignatureFails = "La invitación guardada ya no pasa la verificación de firma";

/// What the shelf offers to a join: the entry, its key (when usable) and the first result.
struct ShelfJoin {
  core::InvitationGroupFile entry;
  std::optional<core::GroupKeyBytes> key;
  JoinResult result;
};

tl::expected<ShelfJoin, std::string> prepare_shelf_join(const CommandEnv& env, const std::string& group_id) {
  auto store = command_store(env);
  if (!store) return tl::unexpected(store.error());
  if (auto allowed = ensure_not_private_chat(**store, group_id); !allowed) return tl::unexpected(allowed.error());
  auto row = core::get_saved_invitation(**store, group_id);
  if (!row) return tl::unexpected(row.error().message);
  if (!*row) return tl::unexpected<std::string>(kNotOnShelf);
  core::InvitationGroupFile entry = entry_of_saved(**row);
  if (!core::verify_invitation_signature(entry)) return tl::unexpected<std::string>(kShelfSignatureFails);
  // Before its key is stored: nothing of a deleted group comes back.
  if (auto alive = ensure_not_deleted_group(**store, group_id, entry.name); !alive) {
    return tl::unexpected(alive.error());
  }
  auto [key, key_saved] = apply_invitation_key(entry, **store);
  JoinResult result = fresh_join_result(entry);
  result.key_saved = key_saved;
  return ShelfJoin{std::move(entry), key, std::move(result)};
}

/// A joined group that only carried a placeholder takes the name the invitation carried.
void adopt_invitation_name(core::SqliteStore& store, const core::InvitationGroupFile& entry, JoinResult& result) {
  if (!(result.name.size() >= 6 && core::is_unlearnt_group_name(result.name)) || entry.name.empty()) return;
  auto stored = core::get_group(store, entry.group_id);
  if (!stored || !*stored) return;
  core::Group group = std::move(**stored);
  group.name = entry.name;
  if (group.description.empty() && !entry.description.empty()) group.description = entry.description;
  (void)core::upsert_group(store, group);
  (void)core::upsert_directory_group(store, group);
  result.name = entry.name;
}

CommandAnswer finish_shelf_join(const CommandEnv& env, ShelfJoin join, JoinOutcome joined) {
  JoinResult& result = join.result;
  if (!joined) {
    result.error = "No se pudo entrar al grupo: " + joined.error();
    return json_answer(result);
  }
  auto store = command_store(env);
  if (!store) return command_failure(store.error());
  result.joined = true;
  result.name = joined->name;
  adopt_invitation_name(**store, join.entry, result);
  // Before the account state hears of the join, so that its record names the creator at once.
  adopt_invitation_creator(**store, join.entry);
  if (join.key) {
    auto identity = running_identity(env);
    if (!identity) return command_failure(identity.error());
    result.opened_messages =
        use_new_group_key(env, **store, join.entry.group_id, *join.key, join.entry.key_version, (*identity)->keypair);
  }
  (void)core::delete_saved_invitation(**store, join.entry.group_id);
  // The group now has its row and its key: its contact slot goes out now, not at the contacts
  // loop's next pause, so that members can ask for a chat through it.
  env.state.groups->membership_changed();
  note_account_group_joined(env, join.entry.group_id);
  env.events->emit("groups-changed", "\"join-saved\"");
  return json_answer(result);
}

}  // namespace

CommandFuture list_saved_invitations(CommandEnv env, CommandArgs) {
  return run_blocking([env = std::move(env)]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    auto rows = core::load_saved_invitations_full(**store);
    if (!rows) return command_failure(rows.error().message);
    std::vector<SavedInvitation> listed;
    listed.reserve(rows->size());
    for (core::SavedInvitationRow& row : *rows) {
      const bool valid = core::verify_invitation_signature(entry_of_saved(row));
      const bool deleted = core::group_deletion_kept(**store, row.group_id).value_or(false);
      listed.push_back(SavedInvitation{std::move(row), valid, deleted});
    }
    return json_answer(listed);
  });
}

CommandFuture join_saved_invitation(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  using Prepared = tl::expected<ShelfJoin, std::string>;
  auto prepared = on_blocking_pool<Prepared>([env, id = *group_id] { return prepare_shelf_join(env, id); },
                                             tl::unexpected<std::string>(kNotOnShelf));
  return then_continue<Prepared, CommandAnswer>(std::move(prepared), [env](Prepared join) -> CommandFuture {
    if (!join) return ready_answer(command_failure(join.error()));
    auto shared = std::make_shared<ShelfJoin>(std::move(*join));
    return then_blocking<JoinOutcome>(join_group_via_dht(env, shared->entry.group_id),
                                      [env, shared](JoinOutcome joined) {
                                        return finish_shelf_join(env, std::move(*shared), std::move(joined));
                                      });
  });
}

CommandFuture remove_saved_invitation(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([env = std::move(env), group_id = std::move(*group_id)]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    if (auto removed = core::delete_saved_invitation(**store, group_id); !removed) {
      return command_failure(removed.error().message);
    }
    return null_answer();
  });
}

}  // namespace corvetail::app
