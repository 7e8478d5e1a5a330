/*
 * Builds three reports from the store, the storage plan and the live download state, each on
 * `run_blocking`. The storage and per-group reports need an open account and fail without one,
 * while the downloads report simply leaves out what the account would have supplied.
 * `storage_breakdown` draws its figures, its list of kept files and its offer from one plan, so
 * they describe the same files. Nothing is deleted here, but each breakdown registers an offer in
 * the shared media command state.
 */
#include "app/commands/media/media_overview_commands.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/commands/media/kept_own_files.hpp"
#include "app/commands/media/media_command_records.hpp"
#include "app/commands/media/storage_plan.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/records/group_records.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/open_account.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/vault_media_lists.hpp"

namespace corvetail::app {
namespace {

CommandAnswer storage_breakdown(const AppState& state, const OpenAccount& open) {
  const auto& own = open.identity->peer_id;
  // A failed plan returns before any offer is made.
  auto plan = plan_storage(*open.store, open.identity->account_folder, own.to_bytes(), known_holders(state, own),
                           PlanFor::Figures);
  if (!plan) return command_failure(plan.error().message);
  StorageBreakdown breakdown;
  // Taken from the plan and not summed over the rows below, which lack the private chats. With 300
  // removable bytes, 100 of them only in a private chat, the total says 300 while the rows add up
  // to 200.
  breakdown.total_bytes = plan->removable.bytes;
  breakdown.total_files = plan->removable.files;
  for (const auto& group : plan->groups) {
    // A group with nothing to remove gets no row either, so the number of groups reported is that
    // of the rows.
    if (group.removable.files == 0 || group.private_chat) continue;
    breakdown.groups.push_back(StorageGroupUsage{group.id, group.name, group.removable.bytes, group.removable.files});
  }
  // Stable, so groups of equal size keep the plan's order: sizes 5, 9, 5 become 9, the first 5,
  // the second 5.
  std::stable_sort(breakdown.groups.begin(), breakdown.groups.end(),
                   [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  breakdown.kept_own_files = plan->kept_own.files;
  breakdown.kept_own_bytes = plan->kept_own.bytes;
  breakdown.kept_own = kept_own_files(*open.store, plan->groups);
  breakdown.other_files = plan->other.files;
  breakdown.other_bytes = plan->other.bytes;
  // Made from the very plan behind the figures above. A second plan could name files that appeared
  // in between and that the user was never shown.
  breakdown.offer = state.media_commands->offers.offer(offered_ids(*plan));
  breakdown.cleaning = state.media_commands->cleaning.latest(state.timers->now());
  spdlog::info("[STORAGE-BREAKDOWN] total_files={} total_bytes={} total_groups={} kept_own={} other={} media_root={}",
               breakdown.total_files, breakdown.total_bytes, breakdown.groups.size(), breakdown.kept_own_files,
               breakdown.other_files, plan->media_root.string());
  return json_answer(breakdown);
}

CommandAnswer group_counts(core::SqliteStore& store) {
  auto counted = core::count_vault_media_by_origin(store);
  if (!counted) return command_failure(counted.error().message);
  // Must load before any row is built: without it a private chat could not be kept out, so a
  // failure refuses the whole answer.
  auto private_chats = core::list_direct_chat_ids(store);
  if (!private_chats) return command_failure(private_chats.error().message);
  std::vector<MediaGroupCount> counts;
  for (auto& [group_id, count] : *counted) {
    if (private_chats->contains(group_id)) continue;
    auto group = core::get_group(store, group_id);
    // A group the store does not hold keeps its count and gets an empty name.
    std::string name = group && *group ? (*group)->name : std::string();
    // The id is moved only here, after its last use as a lookup key.
    counts.push_back(MediaGroupCount{std::move(group_id), std::move(name), count});
  }
  // Nothing is sorted here: the rows keep the order in which `count_vault_media_by_origin`
  // delivered them, so the promised order rests on that function.
  return json_answer(counts);
}

}  // namespace

std::span<const CommandEntry> media_overview_commands() {
  static constexpr CommandEntry kTable[] = {
      {"get_media_storage_breakdown", get_media_storage_breakdown},
      {"get_downloads_overview", get_downloads_overview},
      {"get_media_group_counts", get_media_group_counts},
  };
  return kTable;
}

CommandFuture get_media_storage_breakdown(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    return storage_breakdown(state, *open);
  });
}

CommandFuture get_downloads_overview(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    DownloadsOverview overview;
    const auto& lanes = state.downloads->lanes;
    overview.active = state.active_downloads->shown(*lanes.kept_from_background, *lanes.hls_segment_owners, *state.verifying_media);
    // Read from the board itself: a video listed for its pieces is not running itself.
    CidSet running;
    for (const auto& [cid, download] : state.active_downloads->running()) {
      // Waiting downloads are not handed to the listing below as running ones.
      if (!download.waiting) running.insert(cid);
    }
    // Without a running account there is no folder to list, and `partials` stays empty while the
    // other fields are still filled.
    if (auto identity = state.account->running()) {
      overview.partials = downloads::list_partial_downloads(identity->account_folder, running);
    }
    // Each value is loaded on its own, so the counts and the list above may stem from slightly
    // different moments.
    overview.express_queued = state.active_downloads->express_queued.load();
    overview.background_queued = state.active_downloads->background_queued.load();
    overview.prefetch_enabled = state.media_commands->prefetch_enabled.load();
    return json_answer(overview);
  });
}

CommandFuture get_media_group_counts(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    return group_counts(*open->store);
  });
}

}  // namespace corvetail::app
