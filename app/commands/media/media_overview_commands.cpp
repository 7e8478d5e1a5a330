#include "app/commands/media/media_overview_commands.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/commands/media/media_command_records.hpp"
#include "app/commands/media/stored_object_files.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/records/group_records.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/open_account.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/vault_media_lists.hpp"

namespace corvetail::app {
namespace {

CommandAnswer storage_breakdown(core::SqliteStore& store, const std::filesystem::path& data_folder) {
  auto groups = core::list_all_groups(store);
  if (!groups) return command_failure(groups.error().message);
  auto private_chats = core::list_direct_chat_ids(store);
  if (!private_chats) return command_failure(private_chats.error().message);
  const auto root = account_media_root(store, data_folder);
  StorageBreakdown breakdown;
  for (const auto& group : *groups) {
    auto cids = core::list_group_media_cids(store, group.id);
    StorageGroupUsage usage{group.id, group.name, 0, 0};
    for (auto& cid : cids ? *cids : std::vector<std::string>{}) {
      auto path = core::existing_object_file(object_places(store, data_folder, root, std::move(cid)));
      std::error_code error;
      const auto size = path ? std::filesystem::file_size(*path, error) : 0;
      if (!path || error) continue;
      usage.bytes += size;
      ++usage.file_count;
    }
    if (usage.file_count == 0) continue;
    breakdown.total_bytes += usage.bytes;
    breakdown.total_files += usage.file_count;
    if (!private_chats->contains(group.id)) breakdown.groups.push_back(std::move(usage));
  }
  std::stable_sort(breakdown.groups.begin(), breakdown.groups.end(),
                   [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  spdlog::info("[STORAGE-BREAKDOWN] total_files={} total_bytes={} total_groups={} media_root={}", breakdown.total_files,
               breakdown.total_bytes, breakdown.groups.size(), root.string());
  return json_answer(breakdown);
}

CommandAnswer group_counts(core::SqliteStore& store) {
  auto counted = core::count_vault_media_by_origin(store);
  if (!counted) return command_failure(counted.error().message);
  auto private_chats = core::list_direct_chat_ids(store);
  if (!private_chats) return command_failure(private_chats.error().message);
  std::vector<MediaGroupCount> counts;
  for (auto& [group_id, count] : *counted) {
    if (private_chats->contains(group_id)) continue;
    auto group = core::get_group(store, group_id);
    std::string name = group && *group ? (*group)->name : std::string();
    counts.push_back(MediaGroupCount{std::move(group_id), std::move(name), count});
  }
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
    return storage_breakdown(*open->store, open->identity->account_folder);
  });
}

CommandFuture get_downloads_overview(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    DownloadsOverview overview;
    CidSet running;
    for (const auto& [cid, download] : state.active_downloads->running()) {
      overview.active.push_back(
          ActiveDownload{cid, download.lane, download.mime_type, download.bytes_received, download.total_size});
      running.insert(cid);
    }
    if (auto identity = state.account->running()) {
      overview.partials = downloads::list_partial_downloads(identity->account_folder, running);
    }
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
