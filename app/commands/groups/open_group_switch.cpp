// `switch_group` and `close_group_screen`: what the node does while a group is on screen.
#include "app/commands/groups/open_group_switch.hpp"

#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "core/identity/topics.hpp"
#include "core/store/groups_stats.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::app {
namespace {

/// Store failures count as 0 here: entering a group never fails.
std::int64_t newest_message_time(core::SqliteStore& store, const std::string& group_id) {
  auto newest = core::get_latest_message_timestamp(store, group_id);
  return newest ? *newest : 0;
}

std::uint64_t message_count(core::SqliteStore& store, const std::string& group_id) {
  auto stats = core::get_group_stats(store, group_id);
  return stats ? stats->message_count : 0;
}

/// The disk side of entering: the slot, the live recheck and the tracker. Answers the previous
/// group when its topic should be left (it differs and is known not to be a private chat).
std::optional<std::string> enter_group(const CommandEnv& env, const std::string& group_id) {
  auto previous = set_current_group(env.state, group_id);
  auto store = command_store(env);
  const std::int64_t newest = store ? newest_message_time(**store, group_id) : 0;
  env.state.live_recheck->open(group_id, newest, core::store_now_seconds());
  note_group_sync_count(env.state, group_id, store ? message_count(**store, group_id) : 0, false);
  if (!previous || *previous == group_id || !store) return std::nullopt;
  // A private chat keeps its topic; so does a group whose check failed.
  auto direct = core::is_direct_chat(**store, *previous);
  if (!direct || *direct) return std::nullopt;
  return previous;
}

p2p::BoxFuture<bool> done_as_true(p2p::BoxFuture<void> wait) {
  auto shared = std::make_shared<p2p::BoxFuture<void>>(std::move(wait));
  return p2p::make_future<bool>([shared](p2p::Context& cx) -> p2p::Poll<bool> {
    if ((*shared)->poll(cx).is_pending()) return p2p::pending;
    return true;
  });
}

/// The catch-up of the entered group: a backfill run on the network task, unless one is going.
CommandFuture start_catch_up(const CommandEnv& env, const std::string& group_id) {
  return then_continue<bool, CommandAnswer>(env.state.start_history_backfill(group_id), [group_id](bool started) {
    spdlog::debug("[SYNC] Switch-into {}: {}", short_id(group_id), started ? "Fill" : "FillRunning");
    return ready_answer(null_answer());
  });
}

}  // namespace

std::optional<std::string> set_current_group(const AppState& state, const std::string& group_id) {
  auto previous = state.groups->set_current_group(group_id);
  if (previous && *previous != group_id) state.history_backfills->cancel_group_backfill(*previous);
  return previous;
}

void note_group_sync_count(const AppState& state, const std::string& group_id, std::uint64_t local_count,
                           bool authoritative) {
  const auto now = state.timers->now();
  state.group_sync_tracker->update([&](core::GroupSyncTracker& tracker) {
    tracker.begin_sync(group_id, local_count, authoritative, now);
  });
}

CommandFuture switch_group(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  spdlog::info("[CMD] switch_group to {}", short_id(*group_id, 12));
  using Leaving = std::optional<std::string>;
  auto entered = on_blocking_pool<Leaving>([env, id = *group_id] { return enter_group(env, id); }, std::nullopt);
  return then_continue<Leaving, CommandAnswer>(std::move(entered), [env, id = *group_id](Leaving leaving) {
    return then_continue<bool, CommandAnswer>(done_as_true(env.state.subscribe_topic(core::group_topic(id))),
                                              [env, id, leaving](bool) {
                                                if (leaving) env.state.groups->unsubscribe(core::group_topic(*leaving));
                                                return start_catch_up(env, id);
                                              });
  });
}

// The group stays the open one and keeps its gossip until another group is entered.
CommandFuture close_group_screen(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  env.state.history_backfills->cancel_group_backfill(*group_id);
  env.state.live_recheck->close(*group_id);
  spdlog::info("[HIST] {}: se sale de su pantalla: su descarga del historial se para y no se retoma sola hasta volver a entrar",
               short_id(*group_id));
  return ready_answer(null_answer());
}

}  // namespace corvetail::app
