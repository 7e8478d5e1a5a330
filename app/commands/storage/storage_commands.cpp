/*
 * Turns each storage command into a job on the blocking pool, because the work touches files and
 * the store. A command that needs an argument reads it first; with_account then opens the account
 * and queues the job with its store and folder. The job's result becomes the reply through
 * json_answer, null_answer or the `answer` overload that fits its type. Resolving the volumes and
 * migrating into the chosen folder also emit events from inside their jobs. The table at the end
 * ties the command names to these functions.
 */
#include "app/commands/storage/storage_commands.hpp"

#include "app/commands/run_blocking.hpp"
#include "app/commands/storage/fragment_consolidation.hpp"
#include "app/commands/storage/media_folder.hpp"
#include "app/commands/storage/media_migration.hpp"
#include "app/state/open_account.hpp"
#include "core/account_split/volume_resolution.hpp"

namespace corvetail::app {
namespace {

using AccountJob = std::function<CommandAnswer(core::SqliteStore& store, const std::filesystem::path& account)>;

/// Runs `job` on the blocking pool with the open store and the account folder.
CommandFuture with_account(const CommandEnv& env, AccountJob job) {
  // The account is opened before anything is queued, so a failure is answered at once and the job
  // never runs.
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  // The closure takes over what open_account returned, so the store and identity that the job
  // receives by reference stay held until it has finished.
  return run_blocking([open = std::move(*open), job = std::move(job)] {
    return job(*open.store, open.identity->account_folder);
  });
}

CommandAnswer answer(const tl::expected<void, std::string>& done) {
  return done ? null_answer() : CommandAnswer(command_failure(done.error()));
}

// Files that could not be moved are counted inside the summary, so a migration with such errors
// still answers with JSON and not as a failure.
CommandAnswer answer(const tl::expected<MigrateSummary, std::string>& summary) {
  return summary ? json_answer(*summary) : CommandAnswer(command_failure(summary.error()));
}

CommandFuture get_media_path_cmd(CommandEnv env, CommandArgs) {
  return with_account(env, [](core::SqliteStore& store, const std::filesystem::path& account) {
    return json_answer(media_path_info(store, account));
  });
}

CommandFuture set_media_path_cmd(CommandEnv env, CommandArgs args) {
  auto path = args.text("path");
  if (!path) return ready_answer(command_failure(path.error()));
  // The path moves into the job because `args` ends with this call, while the job may run later on
  // another thread.
  return with_account(env, [path = std::move(*path)](core::SqliteStore& store, const std::filesystem::path&) {
    return answer(set_media_path(store, path));
  });
}

CommandFuture reset_media_path_cmd(CommandEnv env, CommandArgs) {
  return with_account(env, [](core::SqliteStore& store, const std::filesystem::path&) {
    return answer(reset_media_path(store));
  });
}

// Each role's outcome reaches the interface as "storage-volume-status".
CommandFuture resolve_storage_volumes(CommandEnv env, CommandArgs) {
  return with_account(env, [events = env.events](core::SqliteStore& store, const std::filesystem::path& account) {
    core::check_storage_volumes(store, account, [events](std::string_view event, const std::string& payload) {
      events->emit(event, payload);
    });
    // Null says only that the check ran to its end, not that the volumes were found.
    return null_answer();
  });
}

CommandFuture reorganize_storage_cmd(CommandEnv env, CommandArgs) {
  return with_account(env, [](core::SqliteStore& store, const std::filesystem::path&) {
    return answer(reorganize_storage(store));
  });
}

CommandFuture migrate_media(CommandEnv env, CommandArgs) {
  return with_account(env, [events = env.events](core::SqliteStore& store, const std::filesystem::path& account) {
    // `events` is borrowed from the enclosing job, which holds its own copy for as long as the
    // migration runs.
    return answer(migrate_media_files(store, account, [&events](const MigrateProgress& progress) {
      events->emit("migrate-progress", to_json(progress));
    }));
  });
}

CommandFuture migrate_media_to_default_cmd(CommandEnv env, CommandArgs) {
  return with_account(env, [](core::SqliteStore& store, const std::filesystem::path& account) {
    return answer(migrate_media_to_default(store, account));
  });
}

CommandFuture consolidate_fragments(CommandEnv env, CommandArgs) {
  return with_account(env, [](core::SqliteStore& store, const std::filesystem::path& account) {
    return answer(consolidate_fragment_files(store, account));
  });
}

}  // namespace

std::span<const CommandEntry> storage_commands() {
  // Static storage is required: the returned span points into this table and would dangle if it
  // were an ordinary local.
  static constexpr CommandEntry kTable[] = {
      {"get_media_path_cmd", get_media_path_cmd},
      {"set_media_path", set_media_path_cmd},
      {"reset_media_path", reset_media_path_cmd},
      {"resolve_storage_volumes", resolve_storage_volumes},
      {"reorganize_storage", reorganize_storage_cmd},
      {"migrate_media", migrate_media},
      {"migrate_media_to_default", migrate_media_to_default_cmd},
      {"consolidate_fragments", consolidate_fragments},
  };
  return kTable;
}

}  // namespace corvetail::app
