#include "app/commands/groups/group_membership.hpp"

#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_support.hpp"
#include "app/group_tasks/group_cards.hpp"
#include "app/outbound/live_topic_forget.hpp"
#include "core/groups/group_creator.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/node/kad_records.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/invitations.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

constexpr std::chrono::seconds kMembershipCardLookupLimit{5};

/// What the node's own copy of the public directory says of the group (a read error counts as no
/// record), and whether the group's card is asked too: when the directory has no entry, or one
/// that proves no creator while the node holds the key that opens the card (an invitation brought
/// it), so that the creator may come from the card, whose record proves it.
struct DirectoryAnswer {
  std::optional<core::Group> record;
  bool ask_card = true;
};

DirectoryAnswer directory_record(const CommandEnv& env, const std::string& group_id) {
  auto store = command_store(env);
  if (!store) return {};
  auto cached = core::get_directory_group(**store, group_id);
  if (!cached || !*cached) return {};
  spdlog::info("[JOIN] Found group {} in local directory cache", short_id(group_id));
  auto key = core::get_group_key(**store, group_id);
  const bool ask_card = !core::creator_proven(**cached) && key && *key;
  return DirectoryAnswer{std::move(**cached), ask_card};
}

/// The group's card in the distributed hash table, waited for at most `kCardLookupLimit` from
/// the moment the network task took the query. Fails only when the query cannot be started;
/// every other outcome is logged and only a record yields one.
p2p::Task<Result<std::optional<core::Group>>> card_record(AppState state, std::string group_id) {
  auto querying = state.kad_query(core::group_record_key(group_id));
  auto lookup = co_await std::move(querying);
  if (!lookup) co_return tl::unexpected(lookup.error());
  auto waiting = p2p::within(
      p2p::BoxFuture<std::optional<std::optional<core::Group>>>(std::make_unique<GroupLookup>(std::move(*lookup))),
      state.timers->sleep(kMembershipCardLookupLimit));
  auto answered = co_await std::move(waiting);
  const auto id = short_id(group_id);
  if (!answered) {
    spdlog::info("[JOIN] DHT lookup timed out for group {}", id);
  } else if (!*answered) {
    spdlog::warn("[JOIN] DHT lookup channel closed for group {}", id);
  } else if (!**answered) {
    spdlog::info("[JOIN] DHT lookup found no record for group {}", id);
  } else {
    spdlog::info("[JOIN] DHT resolved group {}", id);
    co_return std::move(**answered);
  }
  co_return std::optional<core::Group>{};
}

JoinOutcome store_joined_group(const CommandEnv& env, const std::string& group_id, std::optional<core::Group> found) {
  auto store_handle = command_store(env);
  if (!store_handle) return tl::unexpected(store_handle.error());
  core::SqliteStore& store = **store_handle;
  if (found && found->id != group_id) {
    spdlog::warn("[JOIN] la ficha resuelta para {} es de otro grupo: se ignora", short_id(group_id));
    found.reset();
  }
  // The record found goes through the merge even into a new row: a directory entry or a card
  // may name any creator, and only one its record proves enters.
  core::Group record = placeholder_group(group_id);
  if (auto stored = core::get_group(store, group_id); stored && *stored) record = std::move(**stored);
  if (found) core::merge_group_meta(record, *found);
  if (auto written = core::upsert_group(store, record); !written) return tl::unexpected(written.error().message);
  if (!core::is_unlearnt_group_name(record.name)) (void)core::upsert_directory_group(store, record);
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
  group.name = core::placeholder_group_name(group_id);
  group.topic_ids = {core::group_topic(group_id)};
  return group;
}

namespace {

p2p::Task<JoinOutcome> join_by_id(CommandEnv env, std::string group_id) {
  using Check = tl::expected<void, std::string>;
  auto checking = on_blocking_pool<Check>(
      [env, group_id]() -> Check {
        auto store = command_store(env);
        if (!store) return tl::unexpected(store.error());
        if (auto allowed = ensure_not_private_chat(**store, group_id); !allowed) return allowed;
        return ensure_not_deleted_group(**store, group_id);
      },
      tl::unexpected<std::string>(kPrivateChatUnknown));
  auto allowed = co_await std::move(checking);
  if (!allowed) co_return tl::unexpected(allowed.error());
  auto subscribing = env.state.subscribe_group(core::group_topic(group_id));
  auto subscribed = co_await std::move(subscribing);
  if (!subscribed) co_return tl::unexpected(subscribed.error().message);
  auto reading = on_blocking_pool<DirectoryAnswer>([env, group_id] { return directory_record(env, group_id); },
                                                   DirectoryAnswer{});
  auto [found, ask_card] = co_await std::move(reading);
  if (ask_card) {
    auto asking = p2p::boxed(card_record(env.state, group_id));
    auto carded = co_await std::move(asking);
    if (!carded && !found) co_return tl::unexpected("DHT lookup failed: " + carded.error().message);
    if (carded && *carded) {
      // A card of another group is ignored; alone, store_joined_group refuses it with a warning.
      if (!found) {
        found = std::move(*carded);
      } else if ((*carded)->id == group_id) {
        core::merge_group_meta(*found, **carded);
      }
    }
  }
  auto storing = on_blocking_pool<JoinOutcome>(
      [env, group_id, found = std::move(found)] { return store_joined_group(env, group_id, found); },
      tl::unexpected<std::string>("No se pudo guardar el grupo"));
  auto stored = co_await std::move(storing);
  co_return stored;
}

}  // namespace

p2p::BoxFuture<JoinOutcome> join_group_via_dht(CommandEnv env, std::string group_id) {
  return p2p::boxed(join_by_id(std::move(env), std::move(group_id)));
}

std::optional<core::DeleteGroupSignal> say_own_leave(const CommandEnv& env, const std::string& group_id) {
  auto identity = running_identity(env);
  if (!identity) return std::nullopt;
  auto leave = core::signed_member_leave((*identity)->keypair, group_id, core::store_now_seconds());
  env.state.groups->publish(core::group_topic(group_id),
                            core::member_left_envelope(leave.creator_peer_id, leave.timestamp,
                                                       core::encode_delete_group_signal(leave)));
  return leave;
}

void keep_own_leave(core::SqliteStore& store, const core::DeleteGroupSignal& leave) {
  if (auto kept = core::keep_member_leaves(store, std::span(&leave, 1), leave.timestamp); !kept) {
    spdlog::warn("[GROUP] no se guardó la salida propia de {}: {}", short_id(leave.group_id), kept.error().message);
  }
}

tl::expected<void, std::string> leave_group_locally(const CommandEnv& env, const std::string& group_id) {
  auto store = command_store(env);
  if (!store) return tl::unexpected(store.error());
  if (auto allowed = ensure_not_private_chat(**store, group_id); !allowed) return allowed;
  // Said on the topic before the node leaves it (one queue takes both in order): leaving the
  // topic alone tells the others nothing.
  const auto leave = say_own_leave(env, group_id);
  env.state.groups->unsubscribe(core::group_topic(group_id));
  if (auto deleted = core::delete_group_row(**store, group_id); !deleted) {
    return tl::unexpected(deleted.error().message);
  }
  if (leave) keep_own_leave(**store, *leave);
  offer_live_topic_forget(env.state, group_id);
  env.state.groups->clear_current_group_if(group_id);
  return {};
}

}  // namespace corvetail::app
