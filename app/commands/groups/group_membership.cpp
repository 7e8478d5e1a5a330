#include "app/commands/groups/group_membership.hpp"

#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_support.hpp"
#include "app/group_tasks/group_cards.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/identity/topics.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/invitations.hpp"

namespace corvetail::app {
namespace {

/// The record the node can find without the network: its copy of the public directory. The
/// distributed hash table's "grp:" record is not reachable from here yet, so a group missing
/// from the directory is stored under its placeholder until its card or metadata arrives.
std::optional<core::Group> find_group_record(core::SqliteStore& store, const std::string& group_id) {
  auto cached = core::get_directory_group(store, group_id);
  if (cached && *cached) {
    spdlog::info("[JOIN] Found group {} in local directory cache", short_id(group_id));
    return std::move(**cached);
  }
  spdlog::info("[JOIN] Group {} not in the local directory: stored under its placeholder name", short_id(group_id));
  return std::nullopt;
}

JoinOutcome store_joined_group(const CommandEnv& env, const std::string& group_id) {
  auto store_handle = command_store(env);
  if (!store_handle) return tl::unexpected(store_handle.error());
  core::SqliteStore& store = **store_handle;
  auto found = find_group_record(store, group_id);
  if (found && found->id != group_id) {
    spdlog::warn("[JOIN] la ficha resuelta para {} es de otro grupo: se ignora", short_id(group_id));
    found.reset();
  }
  if (found && found->topic_ids.empty()) found->topic_ids = {core::group_topic(group_id)};
  core::Group record = found ? std::move(*found) : placeholder_group(group_id);
  auto stored = core::get_group(store, group_id);
  if (stored && *stored) {
    core::merge_group_meta(**stored, record);
    record = std::move(**stored);
  }
  if (auto written = core::upsert_group(store, record); !written) return tl::unexpected(written.error().message);
  if (!record.name.starts_with("grupo_")) (void)core::upsert_directory_group(store, record);
  (void)core::delete_saved_invitation(store, group_id);
  env.state.groups->start_providing(group_id);
  record_group_archive(env.state, group_id);
  publish_sealed_group_card(env.state, record);
  return record;
}

}  // namespace

core::Group placeholder_group(const std::string& group_id) {
  core::Group group;
  group.id = group_id;
  group.name = "grupo_" + short_id(group_id);
  group.topic_ids = {core::group_topic(group_id)};
  return group;
}

p2p::BoxFuture<JoinOutcome> join_group_via_dht(CommandEnv env, std::string group_id) {
  using Check = tl::expected<void, std::string>;
  auto check = on_blocking_pool<Check>(
      [env, group_id]() -> Check {
        auto store = command_store(env);
        if (!store) return tl::unexpected(store.error());
        return ensure_not_private_chat(**store, group_id);
      },
      tl::unexpected<std::string>(kPrivateChatUnknown));
  return then_continue<Check, JoinOutcome>(std::move(check), [env, group_id](Check allowed) -> p2p::BoxFuture<JoinOutcome> {
    if (!allowed) return p2p::ready_future<JoinOutcome>(tl::unexpected(allowed.error()));
    return then_continue<Result<void>, JoinOutcome>(
        env.state.subscribe_group(core::group_topic(group_id)),
        [env, group_id](Result<void> subscribed) -> p2p::BoxFuture<JoinOutcome> {
          if (!subscribed) return p2p::ready_future<JoinOutcome>(tl::unexpected(subscribed.error().message));
          return on_blocking_pool<JoinOutcome>([env, group_id] { return store_joined_group(env, group_id); },
                                               tl::unexpected<std::string>("No se pudo guardar el grupo"));
        });
  });
}

tl::expected<void, std::string> leave_group_locally(const CommandEnv& env, const std::string& group_id) {
  auto store = command_store(env);
  if (!store) return tl::unexpected(store.error());
  if (auto allowed = ensure_not_private_chat(**store, group_id); !allowed) return allowed;
  env.state.groups->unsubscribe(core::group_topic(group_id));
  if (auto deleted = core::delete_group_row(**store, group_id); !deleted) {
    return tl::unexpected(deleted.error().message);
  }
  env.state.groups->clear_current_group_if(group_id);
  return {};
}

}  // namespace corvetail::app
