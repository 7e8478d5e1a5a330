// `create_new_group`: the group comes into being on this node. It is subscribed, stored, given
// its first key, announced, registered for archiving, its sealed card published, and opened;
// the key event reaches the node's other devices.
#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/group_summary.hpp"
#include "app/commands/groups/open_group_switch.hpp"
#include "app/group_tasks/group_cards.hpp"
#include "core/groups/group_key_mint.hpp"
#include "core/identity/group_id.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"

namespace corvetail::app {
namespace {

/// The key of a new group, or nothing when the group already had one or minting failed.
std::optional<core::GroupKeyBytes> mint_first_key(core::SqliteStore& store, const std::string& group_id) {
  auto stored = core::get_group_key(store, group_id);
  // A key that is already stored yields nothing, so the caller publishes no key event for it. A
  // failed read does not stop here but goes on to minting, whose own error is logged.
  if (stored && *stored) return std::nullopt;
  auto key = core::mint_group_key_if_absent(store, group_id);
  if (!key) {
    spdlog::warn("[CREATE] No se pudo acuñar la clave al crear: {}", key.error());
    return std::nullopt;
  }
  spdlog::info("[CREATE] Clave de grupo acuñada al nacer (candado por defecto)");
  return *key;
}

// Best effort: without an identity it logs and returns, and when no event could be signed and
// stored nothing is queued. Either way the key stays in the store and the creation goes on.
void publish_own_key_event(const CommandEnv& env, core::SqliteStore& store, const std::string& group_id,
                           const core::GroupKeyBytes& key) {
  auto identity = running_identity(env);
  if (!identity) {
    spdlog::warn("[CREATE] Sin la identidad no se publica la envoltura de la clave: {}", identity.error());
    return;
  }
  if (auto event = core::sign_and_store_key_event(store, group_id, key, 1, (*identity)->keypair)) {
    queue_key_event_publish(env, *event);
  }
}

// Runs on the blocking pool once the topic subscription has succeeded. Opening the store and the
// two writes can still fail the command; they come first so that nothing is announced or published
// for a group that was not stored.
CommandAnswer store_new_group(const CommandEnv& env, const core::Group& group) {
  auto store = command_store(env);
  if (!store) return command_failure(store.error());
  if (auto written = core::upsert_group(**store, group); !written) return command_failure(written.error().message);
  if (auto listed = core::upsert_directory_group(**store, group); !listed) {
    return command_failure(listed.error().message);
  }
  // From here on nothing fails the command: the group exists.
  auto key = mint_first_key(**store, group.id);
  env.state.groups->start_providing(group.id);
  if (key) publish_own_key_event(env, **store, group.id, *key);
  record_group_archive(env.state, group.id);
  note_account_group_joined(env, group.id);
  publish_sealed_group_card(env.state, group);
  set_current_group(env.state, group.id);
  // Signalled last, when the rows, the key attempt and the current group are already in place.
  env.state.groups->membership_changed();
  // The summary is built from the group in hand, not read back; the creator flag is true because
  // create_new_group passed this node's own peer id to new_group.
  return json_answer(fresh_group_summary(group, /*is_creator=*/true));
}

}  // namespace

// Arguments are read in a fixed order and the first failure answers at once; up to the
// subscription nothing outside this call has been changed.
CommandFuture create_new_group(CommandEnv env, CommandArgs args) {
  auto name = args.text("name");
  if (!name) return ready_answer(command_failure(name.error()));
  auto description = args.text("description");
  if (!description) return ready_answer(command_failure(description.error()));
  auto tags = args.text_list("tags");
  if (!tags) return ready_answer(command_failure(tags.error()));
  auto peer_id = own_peer_id(env);
  if (!peer_id) return ready_answer(command_failure(peer_id.error()));
  core::Group group = core::new_group(std::move(*name), std::move(*description), std::move(*tags), *peer_id,
                                      env.state.account->display_name());
  // The topic is derived from the new group's id, so the group is built first. Subscribing comes
  // before storing: when it fails, no row has been written.
  auto subscribed = env.state.subscribe_group(core::group_topic(group.id));
  // env and group are captured by copy because the continuation runs after this function has
  // returned.
  return then_blocking<Result<void>>(std::move(subscribed), [env, group](Result<void> done) -> CommandAnswer {
    if (!done) return command_failure(done.error().message);
    return store_new_group(env, group);
  });
}

}  // namespace corvetail::app
