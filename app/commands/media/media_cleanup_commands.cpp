#include "app/commands/media/media_cleanup_commands.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "app/commands/media/download_control_commands.hpp"
#include "app/commands/media/media_command_records.hpp"
#include "app/commands/media/stored_object_files.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/scheduler_cid.hpp"
#include "app/media_delete/cleaning_progress.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/open_account.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_index.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

void emit_progress(const CommandEnv& env, const CleaningCounters& counters, std::uint64_t total,
                   std::optional<std::string> group_done = std::nullopt) {
  env.events->emit("storage-cleaning-progress",
                   to_json(CleaningProgress{counters.deleted, total, counters.freed_bytes, std::move(group_done)}));
}

/// The ids the lanes take: only content ids they accept.
std::vector<std::string> scheduler_ids(const std::vector<std::string>& cids) {
  std::vector<std::string> valid;
  std::copy_if(cids.begin(), cids.end(), std::back_inserter(valid), downloads::is_scheduler_cid);
  return valid;
}

/// Stops the downloads of the ids; the bytes freed at once.
p2p::Task<std::uint64_t> stop_downloads(CommandEnv env, std::vector<std::string> cids) {
  const auto lanes = env.state.media_commands->lanes();
  const auto ids = scheduler_ids(cids);
  const std::uint64_t freed = lanes->cancel_downloads_matching(ids);
  auto waiting = lanes->wait_downloads_released(ids);
  co_await std::move(waiting);
  co_return freed;
}

struct GroupPlan {
  std::vector<std::string> cids;
  std::vector<std::string> partials;
  std::filesystem::path root;
};

p2p::Task<CommandAnswer> delete_group(CommandEnv env, OpenAccount open, std::string group_id) {
  const auto& folder = open.identity->account_folder;
  auto planning = on_blocking_pool<Result<GroupPlan>>(
      [store = open.store, folder, group_id]() -> Result<GroupPlan> {
        auto cids = core::list_group_media_cids(*store, group_id);
        if (!cids) return tl::unexpected(cids.error());
        const std::set<std::string> own(cids->begin(), cids->end());
        GroupPlan plan{std::move(*cids), {}, account_media_root(*store, folder)};
        for (auto& cid : list_partial_cids(folder)) {
          if (own.contains(cid)) plan.partials.push_back(std::move(cid));
        }
        return plan;
      },
      fail("la tarea de borrado se perdió"));
  auto plan = co_await std::move(planning);
  if (!plan) co_return command_failure(plan.error().message);
  const std::uint64_t total = plan->cids.size();
  emit_progress(env, {}, total);
  env.state.downloads->source_hub->remove_many(plan->cids);
  auto stopping = stop_downloads(env, plan->partials);
  co_await std::move(stopping);
  auto deleting = on_blocking_pool<CleaningCounters>(
      [env, store = open.store, folder, plan = *plan, total] {
        CleaningCounters counters;
        emit_cleaning_progress(*store, folder, *env.events, plan.root, plan.cids, total, counters);
        return counters;
      },
      CleaningCounters{});
  const CleaningCounters counters = co_await std::move(deleting);
  spdlog::info("[CMD] delete_group_media: removed {} files + {} partials from group {}", counters.deleted,
               plan->partials.size(), truncate_utf8(group_id, 8));
  emit_progress(env, counters, total, group_id);
  env.events->emit("media-storage-changed", "null");
  co_return json_answer(counters.deleted);
}

struct AllPlan {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // in the store's order
  std::set<std::string> private_chats;
  std::vector<std::string> partials;
  std::filesystem::path root;
  std::uint64_t total = 0;
};

Result<AllPlan> plan_all(core::SqliteStore& store, const std::filesystem::path& folder) {
  auto groups = core::list_all_groups(store);
  if (!groups) return tl::unexpected(groups.error());
  auto private_chats = core::list_direct_chat_ids(store);
  if (!private_chats) return tl::unexpected(private_chats.error());
  AllPlan plan;
  plan.private_chats.insert(private_chats->begin(), private_chats->end());
  for (const auto& group : *groups) {
    auto cids = core::list_group_media_cids(store, group.id);
    plan.groups.emplace_back(group.id, cids ? std::move(*cids) : std::vector<std::string>{});
    plan.total += plan.groups.back().second.size();
  }
  plan.partials = list_partial_cids(folder);
  plan.root = account_media_root(store, folder);
  return plan;
}

p2p::Task<CommandAnswer> delete_all(CommandEnv env, OpenAccount open) {
  const auto folder = open.identity->account_folder;
  auto planning = on_blocking_pool<Result<AllPlan>>([store = open.store, folder] { return plan_all(*store, folder); },
                                                    fail("la tarea de borrado se perdió"));
  auto plan = co_await std::move(planning);
  if (!plan) co_return command_failure(plan.error().message);
  emit_progress(env, {}, plan->total);
  env.state.downloads->source_hub->clear();
  auto stopping = stop_downloads(env, plan->partials);
  co_await std::move(stopping);
  auto deleting = on_blocking_pool<CleaningCounters>(
      [env, store = open.store, folder, plan = *plan] {
        CleaningCounters counters;
        for (const auto& [group_id, cids] : plan.groups) {
          emit_cleaning_progress(*store, folder, *env.events, plan.root, cids, plan.total, counters);
          if (!cids.empty() && !plan.private_chats.contains(group_id)) emit_progress(env, counters, plan.total, group_id);
        }
        return counters;
      },
      CleaningCounters{});
  const CleaningCounters counters = co_await std::move(deleting);
  spdlog::info("[CMD] delete_all_media: removed {} files + {} partials across {} groups", counters.deleted,
               plan->partials.size(), plan->groups.size());
  env.events->emit("media-storage-changed", "null");
  co_return json_answer(counters.deleted);
}

p2p::Task<CommandAnswer> discard(CommandEnv env, std::vector<std::string> cids, std::string_view command) {
  env.state.downloads->source_hub->remove_many(cids);
  auto stopping = stop_downloads(env, cids);
  const std::uint64_t freed = co_await std::move(stopping);
  spdlog::info("[CMD] {}: {} CIDs, {} bytes liberados ya", command, cids.size(), freed);
  env.events->emit("media-storage-changed", "null");
  co_return json_answer(freed);
}

p2p::Task<CommandAnswer> purge_partials(CommandEnv env, std::filesystem::path folder) {
  auto listing = on_blocking_pool<std::vector<std::string>>([folder] { return list_partial_cids(folder); }, {});
  auto cids = co_await std::move(listing);
  if (cids.empty()) co_return json_answer(std::uint64_t{0});
  auto discarding = discard(std::move(env), std::move(cids), "purge_all_partials");
  co_return co_await std::move(discarding);
}

}  // namespace

std::span<const CommandEntry> media_cleanup_commands() {
  static constexpr CommandEntry kTable[] = {
      {"delete_group_media", delete_group_media},
      {"delete_all_media", delete_all_media},
      {"discard_media_downloads", discard_media_downloads},
      {"purge_all_partials", purge_all_partials},
  };
  return kTable;
}

CommandFuture delete_group_media(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  return p2p::boxed(delete_group(std::move(env), std::move(*open), std::move(*group_id)));
}

CommandFuture delete_all_media(CommandEnv env, CommandArgs) {
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  return p2p::boxed(delete_all(std::move(env), std::move(*open)));
}

CommandFuture discard_media_downloads(CommandEnv env, CommandArgs args) {
  auto cids = args.text_list("cids");
  if (!cids) return ready_answer(command_failure(cids.error()));
  if (cids->empty()) return ready_answer(json_answer(std::uint64_t{0}));
  return p2p::boxed(discard(std::move(env), std::move(*cids), "discard_media_downloads"));
}

CommandFuture purge_all_partials(CommandEnv env, CommandArgs) {
  auto running = env.state.account->running();
  if (!running) return ready_answer(json_answer(std::uint64_t{0}));
  return p2p::boxed(purge_partials(std::move(env), running->account_folder));
}

}  // namespace corvetail::app
