#include "app/commands/roles/lethe_commands.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <functional>
#include <spdlog/spdlog.h>

#include "app/commands/roles/backup_queue.hpp"
#include "app/commands/roles/directory_groups.hpp"
#include "app/commands/roles/lethe_availability.hpp"
#include "app/commands/roles/lethe_config_record.hpp"
#include "app/commands/roles/lethe_folder.hpp"
#include "app/commands/roles/lethe_shards.hpp"
#include "app/commands/roles/lethe_status.hpp"
#include "app/commands/roles/vault_backup_check.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/network_queues/queue_command.hpp"
#include "app/roles/replication_start.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/runtime/thread_clock.hpp"
#include "app/state/open_account.hpp"
#include "core/store/lethe_fragments.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint32_t kLetheCapacityMinGb = 10;
constexpr std::uint32_t kLetheCapacityMaxGb = 10000;
constexpr const char* kLetheTaskLost = "La tarea terminó sin respuesta";

using SwitchOutcome = tl::expected<DirectoryView, std::string>;

// The settings half of the switch, on the blocking pool. Nothing here is undone on a later
// failure: each write that went through stays, as the role's settings page expects.
SwitchOutcome switch_lethe_settings(const AppState& state, core::SqliteStore& store, const p2p::PeerId& own,
                                    bool enabled) {
  if (auto stored = core::set_config(store, "lethe:enabled", enabled ? "true" : "false"); !stored) {
    return tl::unexpected(stored.error().message);
  }
  std::optional<core::AutoShardChoice> shard;
  if (enabled) {
    auto chosen = refresh_lethe_shards(state, store, own, state.lethe.settings->get().capacity_gb);
    if (!chosen) return tl::unexpected(chosen.error());
    shard = std::move(*chosen);
  }
  // The running settings are held across the one write of the switch's time, so the Lethe
  // tasks never read a switch without its time.
  std::optional<std::string> failure;
  state.lethe.settings->update([&](LetheSettings& settings) {
    settings.enabled = enabled;
    settings.updated_at = unix_millis_now() / 1000;
    if (auto stored = core::set_config(store, "lethe:updated_at", std::to_string(settings.updated_at)); !stored) {
      failure = stored.error().message;
      return;
    }
    if (shard) {
      settings.shard_bits = shard->shard_bits;
      settings.shard_prefixes = shard->prefixes;
    }
    spdlog::info("[LETHE] toggle enabled={} capacity={}GB bits={} prefixes={}", enabled, settings.capacity_gb,
                 settings.shard_bits, quoted_prefix_list(settings.shard_prefixes));
  });
  if (failure) return tl::unexpected(*failure);
  auto view = read_directory_view(store);
  if (enabled) copy_into_group_table(store, view.not_own());
  return view;
}

p2p::Task<CommandAnswer> switch_lethe(AppState state, core::SqliteStorePtr store,
                                      std::shared_ptr<const LetheNodeKey> node, bool enabled) {
  auto switching = on_blocking_pool<SwitchOutcome>(
      [state, store, node, enabled] { return switch_lethe_settings(state, *store, node->peer_id, enabled); },
      tl::unexpected(std::string(kLetheTaskLost)));
  auto switched = co_await std::move(switching);
  if (!switched) co_return command_failure(switched.error());
  auto others = switched->not_own();
  if (enabled) {
    const auto copied = others.size();
    auto subscribing = subscribe_groups(state, std::move(others));
    co_await std::move(subscribing);
    spdlog::info("[LETHE] subscribed silently to {} directory groups", copied);
    auto passes = queue_command(state.swarm_tx, SwarmCommand{command::StartLethePasses{}});
    co_await std::move(passes);
  } else if (!state.nerve_role->follows_directory()) {
    // A Nerve role that follows the whole directory still needs every topic.
    auto leaving = unsubscribe_groups(state, std::move(others));
    co_await std::move(leaving);
    spdlog::info("[LETHE] unsubscribed from directory groups");
  }
  co_return null_answer();
}

CommandAnswer store_lethe_capacity(const AppState& state, core::SqliteStore& store, const p2p::PeerId& own,
                           std::uint32_t capacity_gb) {
  if (auto stored = core::set_config(store, "lethe:capacity_gb", std::to_string(capacity_gb)); !stored) {
    return command_failure(stored.error().message);
  }
  auto shard = refresh_lethe_shards(state, store, own, capacity_gb);
  if (!shard) return command_failure(shard.error());
  std::uint64_t network = 0;
  state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    network = core::network_lethe_capacity(registry.entries(), own);
  });
  state.lethe.settings->update([&](LetheSettings& settings) {
    settings.capacity_gb = capacity_gb;
    settings.shard_bits = shard->shard_bits;
    settings.shard_prefixes = shard->prefixes;
  });
  spdlog::info("[LETHE] capacity={}GB → shard_bits={} (1/{}) network~{}GB prefixes={}", capacity_gb, shard->shard_bits,
               std::uint64_t{1} << shard->shard_bits, network, quoted_prefix_list(shard->prefixes));
  return null_answer();
}

using LetheFolderJob = std::function<CommandAnswer(core::SqliteStore& store, const std::filesystem::path& account)>;

/// Runs `job` on the blocking pool with the open store and the account folder.
CommandFuture with_lethe_folder(const CommandEnv& env, LetheFolderJob job) {
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  return run_blocking([open = std::move(*open), job = std::move(job)] {
    return job(*open.store, open.identity->account_folder);
  });
}

roles::PieceSources own_piece_sources(const OpenAccount& open) {
  return {open.store, open.identity->account_folder, open.identity->peer_id.to_bytes()};
}

CommandAnswer folder_answer(const tl::expected<void, std::string>& done) {
  return done ? null_answer() : CommandAnswer(command_failure(done.error()));
}

}  // namespace

std::span<const CommandEntry> lethe_commands() {
  static constexpr CommandEntry kTable[] = {
      {"toggle_lethe", toggle_lethe},
      {"set_lethe_capacity_gb", set_lethe_capacity_gb},
      {"get_lethe_config_cmd", get_lethe_config_cmd},
      {"get_lethe_stats", get_lethe_stats},
      {"get_lethe_path_cmd", get_lethe_path_cmd},
      {"set_lethe_path", set_lethe_path_cmd},
      {"reset_lethe_path", reset_lethe_path_cmd},
      {"migrate_lethe", migrate_lethe},
      {"get_lethe_peers", get_lethe_peers},
      {"get_attestations_for", get_attestations_for},
      {"check_lethe_availability", check_lethe_availability_cmd},
      {"verify_vault_backup", verify_vault_backup},
      {"get_backup_queue", get_backup_queue},
  };
  return kTable;
}

CommandFuture toggle_lethe(CommandEnv env, CommandArgs args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return ready_answer(command_failure(enabled.error()));
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  auto node = env.state.lethe.node;
  if (!node) return ready_answer(command_failure(kAccountNotReady));
  return p2p::boxed(switch_lethe(env.state, open->store, std::move(node), *enabled));
}

CommandFuture set_lethe_capacity_gb(CommandEnv env, CommandArgs args) {
  auto capacity = args.unsigned_integer("capacityGb");
  if (!capacity) return ready_answer(command_failure(capacity.error()));
  if (*capacity != 0 && (*capacity < kLetheCapacityMinGb || *capacity > kLetheCapacityMaxGb)) {
    return ready_answer(command_failure(
        fmt::format("capacity_gb must be 0 (ilimitado) o en [{}, {}]", kLetheCapacityMinGb, kLetheCapacityMaxGb)));
  }
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  auto node = env.state.lethe.node;
  if (!node) return ready_answer(command_failure(kAccountNotReady));
  return run_blocking([state = env.state, store = open->store, node = std::move(node),
                       capacity = static_cast<std::uint32_t>(*capacity)] {
    return store_lethe_capacity(state, *store, node->peer_id, capacity);
  });
}

CommandFuture get_lethe_config_cmd(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(env.state.lethe.settings->get()));
}

CommandFuture get_lethe_stats(CommandEnv env, CommandArgs) {
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  return run_blocking([lethe = env.state.lethe, store = open->store]() -> CommandAnswer {
    const auto settings = lethe.settings->get();
    auto usage = core::get_lethe_usage(*store);
    if (!usage) return command_failure(usage.error().message);
    return json_answer(lethe_stats_new(settings.shard_prefixes, settings.enabled, settings.capacity_gb,
                                       static_cast<std::uint64_t>(std::max<std::int64_t>(usage->total_size, 0)),
                                       static_cast<std::uint64_t>(std::max<std::int64_t>(usage->count, 0)),
                                       lethe.hits_today->count(), settings.shard_bits));
  });
}

CommandFuture get_lethe_path_cmd(CommandEnv env, CommandArgs) {
  return with_lethe_folder(env, [](core::SqliteStore& store, const std::filesystem::path& account) {
    return json_answer(lethe_path_info(store, account));
  });
}

CommandFuture set_lethe_path_cmd(CommandEnv env, CommandArgs args) {
  auto path = args.text("path");
  if (!path) return ready_answer(command_failure(path.error()));
  return with_lethe_folder(env, [path = std::move(*path)](core::SqliteStore& store, const std::filesystem::path& account) {
    return folder_answer(set_lethe_path(store, account, path));
  });
}

CommandFuture reset_lethe_path_cmd(CommandEnv env, CommandArgs) {
  return with_lethe_folder(env, [](core::SqliteStore& store, const std::filesystem::path& account) {
    return folder_answer(reset_lethe_path(store, account));
  });
}

CommandFuture migrate_lethe(CommandEnv env, CommandArgs) {
  return with_lethe_folder(env, [quota = env.state.lethe.quota](core::SqliteStore& store,
                                                                 const std::filesystem::path& account) {
    return json_answer(migrate_lethe_fragments(store, account, quota));
  });
}

CommandFuture get_lethe_peers(CommandEnv env, CommandArgs) {
  const auto now = unix_millis_now() / 1000;
  return ready_answer(json_answer(fresh_lethe_peers(env.state.known_lethe_sources().read(now), now)));
}

CommandFuture get_attestations_for(CommandEnv env, CommandArgs args) {
  auto cid = args.text("cid");
  if (!cid) return ready_answer(command_failure(cid.error()));
  return ready_answer(json_answer(attestation_summary(env.state.lethe.attestation_holders->holders(*cid))));
}

CommandFuture check_lethe_availability_cmd(CommandEnv env, CommandArgs args) {
  auto cids = args.text_list("cids");
  if (!cids) return ready_answer(command_failure(cids.error()));
  const auto sources = roles::replication_sources(env.state);
  auto checking = check_lethe_availability(env.state, std::move(*cids), unix_millis_now() / 1000,
                                           sources ? roles::claim_test(env.state, *sources) : roles::ClaimTest{});
  return p2p::map_future(p2p::boxed(std::move(checking)),
                         [](LetheAvailability availability) -> CommandAnswer { return json_answer(availability); });
}

CommandFuture verify_vault_backup(CommandEnv env, CommandArgs) {
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  const auto sources = own_piece_sources(*open);
  auto checking = verify_vault_backup_run(env.state, open->store, open->identity->account_folder, env.events,
                                          roles::claim_test(env.state, sources));
  return p2p::map_future(p2p::boxed(std::move(checking)),
                         [](tl::expected<VaultBackupSummary, std::string> summary) -> CommandAnswer {
                           if (!summary) return command_failure(summary.error());
                           return json_answer(*summary);
                         });
}

CommandFuture get_backup_queue(CommandEnv env, CommandArgs) {
  auto open = open_account(env.state);
  if (!open) return ready_answer(command_failure(open.error()));
  return run_blocking([state = env.state, sources = own_piece_sources(*open)]() -> CommandAnswer {
    auto queue = read_backup_queue(state, sources);
    if (!queue) return command_failure(queue.error());
    return json_answer(*queue);
  });
}

}  // namespace corvetail::app
