/*
 * Switches the node's Nerve role on and off, reports what the node holds and keeps a storage limit
 * in the settings. A switch writes the settings first, then the running role, and only then
 * changes the group subscriptions, using the directory view read in the same job. The settings and
 * file work runs on the blocking pool, while argument errors and a missing account are answered at
 * once. The statistics read the running role rather than the stored settings. The limit is stored
 * and read back here, with a default when no usable value is found.
 */
#include "app/commands/roles/nerve_commands.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <vector>

#include "app/commands/roles/directory_groups.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/program/log_text.hpp"
#include "app/records/network_records.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/open_account.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/media_census.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNerveDefaultMaxStorageMb = 1024;
constexpr const char* kNerveTaskLost = "La tarea terminó sin respuesta";

using NerveSwitchOutcome = tl::expected<DirectoryView, std::string>;

NerveSwitchOutcome switch_nerve_settings(const AppState& state, core::SqliteStore& store, bool enabled) {
  if (auto stored = core::set_config(store, "nerve:enabled", enabled ? "true" : "false"); !stored) {
    return tl::unexpected(stored.error().message);
  }
  if (auto stored = core::set_config(store, "nerve:scope", kNerveScopeAll); !stored) {
    return tl::unexpected(stored.error().message);
  }
  // The running role changes only after both settings are stored, so a failed write returns with
  // the role as it was.
  state.nerve_role->set({enabled, std::string(kNerveScopeAll)});
  auto view = read_directory_view(store);
  // The view is read before the copy, so the groups copied here still count as not own in it and
  // switch_nerve can subscribe to them.
  if (enabled) copy_into_group_table(store, view.not_own());
  return view;
}

p2p::Task<CommandAnswer> switch_nerve(AppState state, OpenAccount open, bool enabled) {
  auto switching = on_blocking_pool<NerveSwitchOutcome>(
      [state, open, enabled] { return switch_nerve_settings(state, *open.store, enabled); },
      tl::unexpected(std::string(kNerveTaskLost)));
  auto switched = co_await std::move(switching);
  if (!switched) co_return command_failure(switched.error());
  if (enabled) {
    auto others = switched->not_own();
    for (const auto& group : others) spdlog::info("Nerve: subscribed to group {}", swarm_task::truncate_utf8(group.id, 8));
    auto subscribing = subscribe_groups(state, std::move(others));
    co_await std::move(subscribing);
    spdlog::info("Nerve enabled: subscribed to {} directory groups", switched->directory.size());
  } else {
    // Directory groups copied in earlier are own groups now: they are joined again below.
    auto leaving = unsubscribe_groups(state, switched->directory);
    // Leaving comes before joining because a group can be both in the directory and among the own
    // groups; in the other order such a group would end up unsubscribed.
    co_await std::move(leaving);
    auto joining = subscribe_groups(state, switched->own);
    co_await std::move(joining);
    spdlog::info("Nerve disabled: unsubscribed from directory groups, kept user groups");
  }
  co_return null_answer();
}

NerveStats read_nerve_stats(const AppState& state, core::SqliteStore& store, const RunningIdentity& identity) {
  const auto role = state.nerve_role->get();
  NerveStats stats;
  stats.enabled = role.enabled;
  stats.scope = role.scope;
  // With the role off, or with another scope, the count is that of the stored groups; a list that
  // cannot be read leaves the field at its default.
  if (role.enabled && role.scope == kNerveScopeAll) {
    if (auto directory = core::list_directory_groups(store)) stats.groups_pinned = directory->size();
  } else if (auto groups = core::load_groups(store)) {
    stats.groups_pinned = groups->size();
  }
  stats.messages_stored = core::count_all_messages(store).value_or(0);
  std::optional<std::string> custom_media;
  if (auto stored = core::get_config(store, "media:custom_path")) custom_media = *stored;
  stats.media_count = count_media_files(core::media_dir(identity.account_folder, custom_media)).files;
  const auto foreign = core::sum_foreign_media_size(store, identity.peer_id.to_bytes());
  // The sum is signed, so zero or less becomes 0 before the cast; a negative value would turn into
  // a huge unsigned one.
  stats.storage_bytes = foreign > 0 ? static_cast<std::uint64_t>(foreign) : 0;
  return stats;
}

}  // namespace

MediaFileCount count_media_files(const fs::path& folder) {
  MediaFileCount count;
  // Folders wait on this stack instead of being entered by recursion, so a deep tree does not
  // deepen the call stack.
  std::vector<fs::path> folders{folder};
  while (!folders.empty()) {
    const fs::path current = std::move(folders.back());
    folders.pop_back();
    std::error_code error;
    for (fs::directory_iterator it(current, error), end; !error && it != end; it.increment(error)) {
      std::error_code kind_error;
      const auto kind = it->symlink_status(kind_error);
      if (kind_error) continue;
      // symlink_status does not follow links, so only real folders are pushed here; a link to a
      // folder is dropped below, while a link to a file goes on and counts with its target's size.
      if (fs::is_directory(kind)) {
        folders.push_back(it->path());
        continue;
      }
      if (fs::is_symlink(kind) && fs::is_directory(it->path(), kind_error)) continue;
      if (it->path().filename() == "mime") continue;
      std::error_code size_error;
      const auto size = fs::file_size(it->path(), size_error);
      if (size_error) continue;
      ++count.files;
      count.bytes += size;
    }
  }
  return count;
}

std::optional<std::uint64_t> parse_nerve_max_storage(std::string_view text) {
  // Only one plus is removed and a digit must follow: +512 gives 512, while ++5, a lone + and -5
  // give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse must use the whole text, so 512MB is refused although from_chars reads 512 from it;
  // a number beyond 64 bits fails with an error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::span<const CommandEntry> nerve_commands() {
  static constexpr CommandEntry kTable[] = {
      {"toggle_nerve", toggle_nerve},
      {"get_nerve_stats", get_nerve_stats},
      {"set_nerve_max_storage", set_nerve_max_storage},
      {"get_nerve_max_storage", get_nerve_max_storage},
      {"sync_from_nerve", sync_from_nerve},
  };
  return kTable;
}

CommandFuture toggle_nerve(CommandEnv env, CommandArgs args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return ready_answer(command_failure(enabled.error()));
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  return p2p::boxed(switch_nerve(env.state, std::move(*open), *enabled));
}

CommandFuture get_nerve_stats(CommandEnv env, CommandArgs) {
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  return run_blocking([state = env.state, open = std::move(*open)] {
    return json_answer(read_nerve_stats(state, *open.store, *open.identity));
  });
}

CommandFuture set_nerve_max_storage(CommandEnv env, CommandArgs args) {
  auto max_mb = args.unsigned_integer("maxMb");
  if (!max_mb) return ready_answer(command_failure(max_mb.error()));
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  return run_blocking([store = open->store, max_mb = *max_mb]() -> CommandAnswer {
    if (auto stored = core::set_config(*store, "nerve:max_storage_mb", std::to_string(max_mb)); !stored) {
      return command_failure(stored.error().message);
    }
    spdlog::info("Nerve max storage set to {} MB", max_mb);
    return null_answer();
  });
}

CommandFuture get_nerve_max_storage(CommandEnv env, CommandArgs) {
  auto open = open_account(env.state);
  // Without an open account the answer is the default, not a failure as in get_nerve_stats.
  if (!open) return ready_answer(json_answer(kNerveDefaultMaxStorageMb));
  return run_blocking([store = open->store] {
    auto stored = core::get_config(*store, "nerve:max_storage_mb");
    std::optional<std::uint64_t> limit;
    if (stored && *stored) limit = parse_nerve_max_storage(**stored);
    // A missing or unreadable setting gives 1024, but a stored 0 is a valid number and is returned
    // as 0.
    return json_answer(limit.value_or(kNerveDefaultMaxStorageMb));
  });
}

// Archived history reaches the node through the Nerve push and the history exchange; there is
// nothing to pull on demand.
CommandFuture sync_from_nerve(CommandEnv, CommandArgs) { return ready_answer(json_answer(NerveSyncResult{})); }

}  // namespace corvetail::app
