#include "app/commands/media/media_cleanup_commands.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "app/commands/media/download_control_commands.hpp"
#include "app/commands/media/kept_own_files.hpp"
#include "app/commands/media/media_command_records.hpp"
#include "app/commands/media/storage_plan.hpp"
#include "app/commands/media/stored_object_files.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/scheduler_cid.hpp"
#include "app/media_delete/cleaning_progress.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/open_account.hpp"
#include "core/media/object_names.hpp"
#include "core/store/group_media_objects.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

inline constexpr const char* kCleaningRuns = "Ya se está borrando la media: espera a que termine";
inline constexpr const char* kFiguresChanged =
    "Las cifras del almacenamiento ya no son las de ahora: vuelve a mirarlas antes de borrar";

/// The ids the lanes take: only content ids they accept.
std::vector<std::string> scheduler_ids(const std::vector<std::string>& cids) {
  std::vector<std::string> valid;
  std::copy_if(cids.begin(), cids.end(), std::back_inserter(valid), downloads::is_scheduler_cid);
  return valid;
}

/// Stops the downloads of the ids, their partial files gone; the bytes freed.
p2p::Task<std::uint64_t> stop_downloads(CommandEnv env, std::vector<std::string> cids) {
  auto cancelling = on_blocking_pool<std::uint64_t>(
      [lanes = env.state.media_commands->lanes(), ids = scheduler_ids(cids)] {
        return lanes->cancel_downloads_matching(ids);
      },
      std::uint64_t{0});
  co_return co_await std::move(cancelling);
}

// The user asked for `kept` to go (a stop or a clean-up, `cause`): the background lane fetches
// none of them (the rest of a video half here, the pieces still queued), now or after a restart,
// nor do the prefetches and the received messages' wishes; each comes when the user opens it, and
// meanwhile its tile says which of the two took it away. Marked before the lanes let go,
// so that none of them starts again, and so that the downloads list leaves them out at once;
// then the downloads of `stopping` and of those of `kept` a lane is fetching stop, each once.
// A lane lets go of one only when it next looks at it, seconds later while it prepares other
// downloads or waits for chunks, and this does not wait for it: the mark keeps out whatever it
// still brings. The bytes freed at once.
p2p::Task<std::uint64_t> keep_away(CommandEnv env, std::vector<std::string> kept, std::vector<std::string> stopping,
                                   core::KeptCause cause) {
  const auto lanes = env.state.media_commands->lanes();
  auto marking = on_blocking_pool<bool>(
      [lanes, kept, cause] {
        lanes->keep_from_background(kept, cause);
        return true;
      },
      false);
  co_await std::move(marking);
  std::set<std::string> each(stopping.begin(), stopping.end());
  for (const auto& cid : kept) {
    if (lanes->downloading(cid)) each.insert(cid);
  }
  auto stopped = stop_downloads(env, {each.begin(), each.end()});
  co_return co_await std::move(stopped);
}

/// The objects and the HLS pieces of the videos among them, each once: a video's pieces hold its
/// bytes as much as its file does. The objects alone when the store cannot tell. Blocking.
std::vector<std::string> with_pieces(const core::SqliteStorePtr& store, std::vector<std::string> cids) {
  if (!store) return cids;
  auto objects = core::list_media_objects(*store, scheduler_ids(cids));
  if (!objects) {
    spdlog::warn("[CMD] las piezas HLS de {} descargas detenidas no se leen: {}", cids.size(), objects.error().message);
    return cids;
  }
  for (auto& object : *objects) cids.insert(cids.end(), object.pieces.begin(), object.pieces.end());
  std::sort(cids.begin(), cids.end());
  cids.erase(std::unique(cids.begin(), cids.end()), cids.end());
  return cids;
}

/// What one clean-up works on: the storage plan, its groups narrowed to the one cleaned, with the
/// partial downloads it removes, each once, and its first report.
struct CleaningJob {
  StoragePlan plan;
  std::vector<std::string> partials;
  CleaningProgress first;
};

/// The first report names the own files the clean-up keeps (at most `kKeptNamesShown` of them) and
/// lists the ids of all: a second hold deletes those and nothing else.
void name_kept(CleaningProgress& first, const std::vector<KeptOwnFile>& kept) {
  for (const auto& file : kept) {
    if (first.kept_names.size() < kKeptNamesShown) first.kept_names.push_back(file.name);
    first.kept_cids.push_back(file.cid);
  }
}

/// All groups (`group_id` none) or the one named; a group the store does not hold has nothing.
CleaningJob job_of(StoragePlan plan, const std::optional<std::string>& group_id) {
  CleaningJob job;
  if (group_id) std::erase_if(plan.groups, [&](const PlannedGroup& group) { return group.id != *group_id; });
  for (const auto& group : plan.groups) {
    job.partials.insert(job.partials.end(), group.partials.begin(), group.partials.end());
  }
  FileTally removable;
  FileTally kept;
  if (!group_id) {
    job.partials.insert(job.partials.end(), plan.stray_partials.begin(), plan.stray_partials.end());
    removable = plan.removable;
    kept = plan.kept_own;
  } else if (!plan.groups.empty()) {
    removable = plan.groups.front().removable;
    kept = plan.groups.front().kept_own;
  }
  job.first.total = removable.files;
  job.first.kept = kept.files;
  job.first.kept_bytes = kept.bytes;
  std::sort(job.partials.begin(), job.partials.end());
  job.partials.erase(std::unique(job.partials.begin(), job.partials.end()), job.partials.end());
  job.plan = std::move(plan);
  return job;
}

/// Which of the user's own files a clean-up removes: those another holder is known to keep, or,
/// asked on purpose, the ones named, whoever else holds them; a clean-up of named files touches
/// nothing else (the other media, the partial downloads).
using OwnFiles = PlanScope;

/// What a clean-up is asked to remove: what the figures of an offer counted, or the own files named.
struct CleaningAsk {
  OwnFiles own_files;
  PlanOffer offer;
};

p2p::BoxFuture<Result<CleaningJob>> plan_job(const CommandEnv& env, const OpenAccount& open,
                                             std::optional<std::string> group_id, CleaningAsk ask) {
  const auto own = open.identity->peer_id;
  HeldElsewhere held =
      ask.own_files ? HeldElsewhere([](std::string_view) { return true; }) : known_holders(env.state, own);
  return on_blocking_pool<Result<CleaningJob>>(
      [store = open.store, folder = open.identity->account_folder, held = std::move(held), own,
       group_id = std::move(group_id), ask = std::move(ask)]() -> Result<CleaningJob> {
        const auto own_bytes = own.to_bytes();
        auto plan = plan_storage(*store, folder, own_bytes, held, PlanFor::CleanUp, ask.own_files, ask.offer);
        if (!plan) return tl::unexpected(plan.error());
        auto job = job_of(std::move(*plan), group_id);
        name_kept(job.first, kept_own_files(*store, job.plan.groups));
        return job;
      },
      fail("la tarea de borrado se perdió"));
}

/// The partial downloads whose files went while their downloads stopped count as deleted.
void count_gone_partials(const std::filesystem::path& folder, const CleaningJob& job, CleaningProgress& progress) {
  for (const auto& cid : job.partials) {
    std::error_code error;
    if (std::filesystem::exists(core::part_file_path(folder, cid), error)) continue;
    ++progress.deleted;
    progress.freed_bytes += job.plan.partial_bytes.at(cid);
  }
}

// Both clean-ups: the plan, the downloads stopped, the partial files counted, the objects deleted
// group by group with their reports, and the last report.
p2p::Task<CommandAnswer> clean(CommandEnv env, OpenAccount open, std::optional<std::string> group_id,
                               CleaningAsk ask) {
  const auto& folder = open.identity->account_folder;
  auto planning = plan_job(env, open, group_id, std::move(ask));
  auto planned = co_await std::move(planning);
  if (!planned) co_return command_failure(planned.error().message);
  auto job = std::move(*planned);
  const auto commands = env.state.media_commands;
  if (!commands->cleaning.begin(job.first, env.state.timers->now())) co_return command_failure(kCleaningRuns);
  const CleaningReport report = [events = env.events, commands, timers = env.state.timers](
                                     const CleaningProgress& progress) {
    commands->cleaning.report(progress, timers->now());
    events->emit("storage-cleaning-progress", to_json(progress));
  };
  env.events->emit("storage-cleaning-progress", to_json(job.first));

  // The cleaned groups' objects, here or still to come, and the partial downloads.
  std::vector<std::string> cleared = job.partials;
  for (const auto& group : job.plan.groups) cleared.insert(cleared.end(), group.named.begin(), group.named.end());
  if (group_id) {
    env.state.downloads->source_hub->remove_many(cleared);
  } else {
    env.state.downloads->source_hub->clear();
  }
  auto stopped = keep_away(env, cleared, job.partials, core::KeptCause::CleanedUp);
  co_await std::move(stopped);
  // What a lane still prepared leaves its files until the lane lets go of it: the clean-up
  // counts the partial files, and deletes the objects, once the lanes have (at most 2 s).
  auto released = env.state.media_commands->lanes()->wait_downloads_released(scheduler_ids(cleared));
  co_await std::move(released);

  CleaningProgress progress = job.first;
  count_gone_partials(folder, job, progress);
  auto deleting = on_blocking_pool<CleaningProgress>(
      [store = open.store, folder, groups = job.plan.groups, root = job.plan.media_root, progress, report,
       all = !group_id]() mutable {
        for (const auto& group : groups) {
          delete_cleaning_batch(*store, folder, root, group.objects, progress, report);
          if (all && !group.objects.empty() && !group.private_chat) {
            CleaningProgress done = progress;
            done.group_done = group.id;
            report(done);
          }
        }
        return progress;
      },
      CleaningProgress(progress));
  progress = co_await std::move(deleting);
  // What went is no longer here to back up: the uploads stop following the own files, and the
  // backup tray and the replication learn at once that these pieces are gone from this disk.
  const auto now = env.state.timers->now();
  for (const auto& group : job.plan.groups) {
    for (const auto& cid : group.own_removed) {
      env.state.network_uploads->untrack_upload(cid);
      env.state.replication.presence->note_missing(cid, now);
    }
  }
  if (group_id) {
    spdlog::info("[CMD] delete_group_media: removed {} files + {} partials from group {} ({} own kept)",
                 progress.deleted, job.partials.size(), truncate_utf8(*group_id, 8), progress.kept);
  } else {
    spdlog::info("[CMD] delete_all_media: removed {} files + {} partials across {} groups ({} own kept)",
                 progress.deleted, job.partials.size(), job.plan.groups.size(), progress.kept);
  }
  progress.group_done = group_id;
  progress.finished = true;
  report(progress);
  env.events->emit("media-storage-changed", "null");
  co_return json_answer(progress.deleted);
}

// The downloads thrown away stay away, with their videos' pieces, as what a clean-up removes.
p2p::Task<CommandAnswer> discard(CommandEnv env, std::vector<std::string> cids, std::string_view command) {
  auto reading = on_blocking_pool<std::vector<std::string>>(
      [store = env.state.store_cell->get(), cids] { return with_pieces(store, cids); }, std::vector<std::string>(cids));
  const auto kept = co_await std::move(reading);
  env.state.downloads->source_hub->remove_many(kept);
  auto stopping = keep_away(env, kept, cids, core::KeptCause::Stopped);
  const std::uint64_t freed = co_await std::move(stopping);
  spdlog::info("[CMD] {}: {} CIDs ({} con sus piezas HLS), {} bytes liberados ya", command, cids.size(), kept.size(),
               freed);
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

namespace {

/// {ownCids} (optional): only these of the user's own files go, those a clean-up kept and named.
ArgResult<OwnFiles> own_files_of(const CommandArgs& args) {
  auto named = args.optional_text_list("ownCids");
  if (!named) return tl::unexpected(named.error());
  if (!*named) return OwnFiles{};
  return OwnFiles{std::set<std::string>((*named)->begin(), (*named)->end())};
}

/// {offer} without `ownCids`: what the figures that offered it counted, and nothing that came
/// after them; an offer no longer kept is refused in words, the figures to be read again.
ArgResult<CleaningAsk> cleaning_ask(const AppState& state, const CommandArgs& args) {
  auto own_files = own_files_of(args);
  if (!own_files) return tl::unexpected(own_files.error());
  if (*own_files) return CleaningAsk{std::move(*own_files), std::nullopt};
  auto number = args.unsigned_integer("offer");
  if (!number) return tl::unexpected(number.error());
  auto offered = state.media_commands->offers.offered(*number);
  if (!offered) return tl::unexpected(std::string(kFiguresChanged));
  return CleaningAsk{std::nullopt, std::move(*offered)};
}

}  // namespace

CommandFuture delete_group_media(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  auto ask = cleaning_ask(env.state, args);
  if (!ask) return ready_answer(command_failure(ask.error()));
  return p2p::boxed(clean(std::move(env), std::move(*open), std::move(*group_id), std::move(*ask)));
}

CommandFuture delete_all_media(CommandEnv env, CommandArgs args) {
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  auto ask = cleaning_ask(env.state, args);
  if (!ask) return ready_answer(command_failure(ask.error()));
  return p2p::boxed(clean(std::move(env), std::move(*open), std::nullopt, std::move(*ask)));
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
