// `switch_group` and `close_group_screen`: what the node does while a group is on screen.
#include "app/commands/groups/open_group_switch.hpp"

#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/group_tasks/catch_up_plan.hpp"
#include "app/group_tasks/group_catch_up_tasks.hpp"
#include "app/group_tasks/group_thumb_reconcile.hpp"
#include "core/identity/topics.hpp"
#include "core/store/groups_stats.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app {
namespace {

/// Store failures count as 0 here: entering a group never fails.
std::uint64_t group_message_count(core::SqliteStore& store, const std::string& group_id) {
  auto stats = core::get_group_stats(store, group_id);
  return stats ? stats->message_count : 0;
}

struct Entered {
  /// The previous group when its topic should be left (it differs and is known not to be a
  /// private chat).
  std::optional<std::string> leaving;
  /// Absent before start-up has filled the store: then nothing is caught up.
  std::optional<CatchUpDecision> catch_up;
};

/// The disk side of entering: the slot, the opening record, the live recheck, the tracker and
/// the catch-up decision.
Entered enter_group(const CommandEnv& env, const std::string& group_id) {
  auto previous = set_current_group(env.state, group_id);
  env.state.groups->record_group_opening(group_id, env.state.device_peers->version());
  auto store = command_store(env);
  const std::int64_t now = system_unix_seconds();
  auto newest = store ? core::get_latest_message_timestamp(**store, group_id) : Result<std::int64_t>(0);
  env.state.live_recheck->open(group_id, newest ? *newest : 0, now);
  note_group_sync_count(env.state, group_id, store ? group_message_count(**store, group_id) : 0, false);
  if (!store) return {};
  Entered entered{std::nullopt, decide_catch_up(env.state, **store, group_id, now)};
  if (!previous || *previous == group_id) return entered;
  // A private chat keeps its topic; so does a group whose check failed.
  auto direct = core::is_direct_chat(**store, *previous);
  if (direct && !*direct) entered.leaving = previous;
  return entered;
}

p2p::BoxFuture<bool> done_as_true(p2p::BoxFuture<void> wait) {
  auto shared = std::make_shared<p2p::BoxFuture<void>>(std::move(wait));
  return p2p::make_future<bool>([shared](p2p::Context& cx) -> p2p::Poll<bool> {
    if ((*shared)->poll(cx).is_pending()) return p2p::pending;
    return true;
  });
}

/// The catch-up of the entered group and its thumbnail reconciliation. What came while the node
/// was away is with the members online, who may have written it themselves: whatever the plan,
/// a group that holds history asks them for what follows where it ends.
CommandFuture catch_up_entered(const CommandEnv& env, const std::string& group_id, CatchUpDecision decision) {
  if (decision.holds_rows) spawn_member_history_request(env.state, group_id, decision.after_ts, decision.members);
  auto started = start_catch_up(env.state, group_id, std::move(decision), true);
  return p2p::map_future(std::move(started), [env, group_id](LetheSyncMode mode) -> CommandAnswer {
    spdlog::debug("[SYNC] Switch-into {}: {}", short_id(group_id), debug_text(mode));
    spawn_thumb_reconcile(env.state, group_id, "entry");
    return null_answer();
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
  auto entered = on_blocking_pool<Entered>([env, id = *group_id] { return enter_group(env, id); }, Entered{});
  return then_continue<Entered, CommandAnswer>(std::move(entered), [env, id = *group_id](Entered entered) {
    return then_continue<bool, CommandAnswer>(done_as_true(env.state.subscribe_topic(core::group_topic(id))),
                                              [env, id, entered](bool) {
                                                if (entered.leaving) {
                                                  env.state.groups->unsubscribe(core::group_topic(*entered.leaving));
                                                }
                                                if (!entered.catch_up) return ready_answer(null_answer());
                                                return catch_up_entered(env, id, *entered.catch_up);
                                              });
  });
}

// The group stays the open one and keeps its gossip until another group is entered.
CommandFuture close_group_screen(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  env.state.history_backfills->cancel_group_backfill(*group_id);
  env.state.groups->clear_open_screen_if(*group_id);
  env.state.live_recheck->close(*group_id);
  spdlog::info("[HIST] {}: se sale de su pantalla: su descarga del historial se para y no se retoma sola hasta volver a entrar",
               short_id(*group_id));
  return ready_answer(null_answer());
}

}  // namespace corvetail::app
