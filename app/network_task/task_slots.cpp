#include "app/network_task/task_slots.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "app/content_filter/blocklist_slot.hpp"
#include "app/device_net/connected_devices_feed.hpp"
#include "app/downloads/background/background_start.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/express/express_start.hpp"
#include "app/downloads/sources/source_event_dispatcher.hpp"
#include "app/downloads/sweep/download_sweep.hpp"
#include "app/downloads/sweep/partial_sweep.hpp"
#include "app/downloads/vault_thumb_task.hpp"
#include "app/group_tasks/group_archive_backfill.hpp"
#include "app/group_tasks/group_sync_state_task.hpp"
#include "app/group_tasks/node_sibling_host.hpp"
#include "app/net_discovery/rendezvous_loop.hpp"
#include "app/pchat/account/restore/restore_status_task.hpp"
#include "app/periodic_tasks/lethe_registry_prune.hpp"
#include "app/periodic_tasks/lethe_registry_save.hpp"
#include "app/periodic_tasks/lethe_warm_up.hpp"
#include "app/periodic_tasks/transfer_feeds.hpp"
#include "app/program/main_window_show.hpp"
#include "app/roles/lethe_supervisor.hpp"
#include "app/roles/replication_exchanges.hpp"
#include "app/roles/replication_start.hpp"
#include "app/upload_tracking/network_uploads_start.hpp"
#include "app/vault/live/live_reseal_task.hpp"
#include "app/vault/publication/vault_seal_task.hpp"
#include "app/vault/thumbnails/thumb_backfill.hpp"
#include "core/media/lethe_registry_file.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kBackupTask = "lethe_replication_task";

std::vector<TaskSlot> empty_slots(std::initializer_list<std::string_view> names) {
  std::vector<TaskSlot> slots;
  for (auto name : names) slots.push_back(TaskSlot{name, {}});
  return slots;
}

/// Any text turns the backup loop off, the empty one included; bytes that are not text do not.
/// Whole seconds since 1970; none when the clock reads earlier.
std::optional<std::uint64_t> unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

bool backup_disabled() {
  const char* value = std::getenv("CORVETAIL_DISABLE_BACKUP");
  return value != nullptr && is_utf8(std::string_view(value));
}

void fill_slot(std::vector<TaskSlot>& slots, std::string_view name, std::function<void()> start) {
  for (auto& slot : slots) {
    if (slot.name == name) slot.start = std::move(start);
  }
}

void fill_interface_feeds(std::vector<TaskSlot>& slots, asio::io_context& io, const AppState& state, EmitEvent emit) {
  if (!emit) emit = [](std::string_view, const std::string&) {};
  fill_slot(slots, "upload_progress_feed", [&io, timers = state.timers, uploads = state.uploads, emit] {
    p2p::spawn(io, p2p::boxed(upload_progress_feed(timers, uploads, emit)));
  });
  fill_slot(slots, "group_sync_state_task", [&io, timers = state.timers, tracker = state.group_sync_tracker, emit] {
    p2p::spawn(io, p2p::boxed(run_group_sync_events(timers, tracker, emit)));
  });
  fill_slot(slots, "downloads_snapshot_feed",
            [&io, timers = state.timers, board = state.active_downloads,
             stopped = state.downloads->lanes.kept_from_background, pieces = state.downloads->lanes.hls_segment_owners,
             verifying = state.verifying_media, emit] {
              p2p::spawn(io, p2p::boxed(downloads_snapshot_feed(timers, board, stopped, pieces, verifying, emit)));
            });
}

void fill_discovery(std::vector<TaskSlot>& slots, asio::io_context& io, const AppState& state,
                    const SetupTaskHandles& handles) {
  fill_slot(slots, "emit_connected_devices", [&io, state, emit = handles.emit] {
    p2p::spawn(io, p2p::boxed(device_net::emit_connected_devices(state.device_peers, state.timers, emit)));
  });
  const auto running = state.account->running();
  if (!handles.rendezvous_targets || !running) return;
  fill_slot(slots, "run_rendezvous_loop", [&io, state, folder = running->account_folder, targets = handles.rendezvous_targets] {
    net_discovery::RendezvousParts parts{folder,
                                         state,
                                         state.discovery.trusted_relay_peers,
                                         state.discovery.nerve_peer_ids,
                                         state.discovery.dead_peers,
                                         state.discovery.lethe_registry,
                                         [] { return unix_seconds_now(); }};
    p2p::spawn(io, p2p::boxed(net_discovery::run_rendezvous_loop(std::move(parts), std::move(*targets))));
  });
}

p2p::Task<void> warm_up_lethe_nodes(LetheWarmUpParts parts) {
  auto warming = lethe_warm_up(std::move(parts));
  (void)co_await std::move(warming);
}

// The remembered Lethe nodes are reached once the identity runs.
void start_lethe_warm_up(asio::io_context& io, const AppState& state) {
  auto running = state.account->running();
  if (!running) return;
  LetheWarmUpParts parts{state.discovery.lethe_registry, running->network_peer(), state.timers,
                         [state](p2p::Multiaddr address, p2p::PeerId peer) {
                           return state.add_peer_address(std::move(address), std::move(peer));
                         },
                         [state](p2p::Multiaddr address) { return state.dial(std::move(address)); }};
  p2p::spawn(io, p2p::boxed(warm_up_lethe_nodes(std::move(parts))));
}

}  // namespace

std::vector<std::string_view> start_task_slots(std::span<const TaskSlot> slots) {
  std::vector<std::string_view> started;
  for (const auto& slot : slots) {
    if (slot.start) {
      slot.start();
    } else {
      spdlog::debug("[INIT] tarea {} sin arrancar: su parte del nodo aún no existe", slot.name);
    }
    started.push_back(slot.name);
  }
  return started;
}

std::vector<TaskSlot> setup_task_slots(const SetupTaskHandles& handles) {
  auto slots = empty_slots({
      "delayed_show_main_window", "group_sync_state_task", "emit_connected_devices", "sibling_resume_task",
      "restore_status_task", "network_uploads_task", "live_album_reseal_task", "vault_reseal_task",
      "thumb_backfill_task", "vault_thumbs_task", "archive_backfill", "pchat_startup_task", "delayed_pchat_start",
      "debug_fetch_dispatcher", "upload_progress_feed", "derived_fetch_dispatcher", "background_lane_task",
      "express_lane_task", "download_sweep_task", "source_hub_task", "source_event_dispatcher",
      "purge_partials_at_startup", "downloads_snapshot_feed", "fetch_blocklist", "lethe_registry_save_task",
      "lethe_registry_prune_task", "lethe_warm_up", kBackupTask, "replica_presence_task", "run_rendezvous_loop",
      "lethe_connection_supervisor",
  });
  if (handles.io && handles.state) {
    fill_interface_feeds(slots, *handles.io, *handles.state, handles.emit);
    fill_slot(slots, "delayed_show_main_window", [&io = *handles.io, timers = handles.state->timers] {
      p2p::spawn(io, p2p::boxed(delayed_show_main_window(timers)));
    });
    fill_slot(slots, "archive_backfill", [state = *handles.state] { spawn_archive_backfill(state); });
    if (auto restore = pchat::restore_task_parts(*handles.state, handles.emit)) {
      fill_slot(slots, "restore_status_task", [&io = *handles.io, parts = std::move(*restore)] {
        p2p::spawn(io, p2p::boxed(pchat::restore_status_task(parts)));
      });
    }
    fill_slot(slots, "network_uploads_task", [&io = *handles.io, state = *handles.state, emit = handles.emit] {
      auto sources = roles::replication_sources(state);
      if (!sources) return;
      (void)start_network_uploads(io, state, emit, roles::claim_test(state, *sources));
    });
    fill_slot(slots, "live_album_reseal_task", [&io = *handles.io, state = *handles.state] {
      p2p::spawn(io, p2p::boxed(live_reseal_task(state)));
    });
    fill_slot(slots, "vault_reseal_task", [&io = *handles.io, state = *handles.state] {
      p2p::spawn(io, vault_seal_task(state));
    });
    fill_slot(slots, "thumb_backfill_task", [&io = *handles.io, state = *handles.state] {
      auto store = state.store_cell->get();
      auto running = state.account->running();
      if (!store || !running) return;
      BackfillContext context{store, running->account_folder, running->peer_id.to_bytes()};
      p2p::spawn(io, p2p::boxed(thumbnail_backfill_task(state.timers, std::move(context))));
    });
    fill_slot(slots, "vault_thumbs_task", [&io = *handles.io, state = *handles.state] {
      auto store = state.store_cell->get();
      auto running = state.account->running();
      if (!store || !running) return;
      p2p::spawn(io, p2p::boxed(downloads::vault_thumb_task(
                         downloads::vault_thumb_parts(state, store, running->account_folder, running->network_peer()))));
    });
    fill_slot(slots, "source_hub_task",
              [&io = *handles.io, parts = handles.state->downloads] { downloads::start_source_hub(io, *parts); });
    fill_slot(slots, "sibling_resume_task",
              [&io = *handles.io, state = *handles.state] { downloads::start_sibling_resume(io, state); });
    fill_slot(slots, "source_event_dispatcher", [&io = *handles.io, state = *handles.state] {
      (void)downloads::start_source_event_dispatcher(io, state);
    });
    fill_slot(slots, "background_lane_task",
              [&io = *handles.io, state = *handles.state, emit = handles.emit, wishes = handles.media_wishes] {
                downloads::start_background_lane(io, state, emit, wishes);
              });
    fill_slot(slots, "express_lane_task", [&io = *handles.io, state = *handles.state, emit = handles.emit] {
      downloads::start_express_lane(io, state, emit);
    });
    fill_slot(slots, "download_sweep_task", [&io = *handles.io, state = *handles.state] {
      p2p::spawn(io, p2p::boxed(downloads::run_download_sweep(state.timers, state.downloads->range_buffer,
                                                               state.downloads->ledger)));
    });
    if (const auto running = handles.state->account->running()) {
      fill_slot(slots, "purge_partials_at_startup",
                [&io = *handles.io, state = *handles.state, account = running->account_folder] {
                  p2p::spawn(io, p2p::boxed(downloads::run_partial_sweep(state, account)));
                });
    }
    fill_slot(slots, "fetch_blocklist", [&io = *handles.io, state = *handles.state] { start_fetch_blocklist(io, state); });
    fill_slot(slots, kBackupTask, [&io = *handles.io, state = *handles.state, emit = handles.emit] {
      roles::start_replication_census(io, state, emit);
    });
    fill_slot(slots, "replica_presence_task",
              [&io = *handles.io, state = *handles.state] { roles::start_presence_cycle(io, state); });
    if (const auto running = handles.state->account->running()) {
      fill_slot(slots, "lethe_connection_supervisor", [&io = *handles.io, state = *handles.state, own = running->network_peer()] {
        p2p::spawn(io, p2p::boxed(roles::run_lethe_connection_supervisor(roles::lethe_supervisor_parts(io, state, own))));
      });
    }
    fill_slot(slots, "lethe_warm_up", [&io = *handles.io, state = *handles.state] { start_lethe_warm_up(io, state); });
    if (const auto running = handles.state->account->running()) {
      fill_slot(slots, "lethe_registry_save_task", [&io = *handles.io, state = *handles.state, account = running->account_folder] {
        p2p::spawn(io, p2p::boxed(lethe_registry_save_task(state.discovery.lethe_registry,
                                                           account / core::kLetheRegistryFileName, state.timers)));
      });
    }
    fill_slot(slots, "lethe_registry_prune_task", [&io = *handles.io, state = *handles.state] {
      p2p::spawn(io, p2p::boxed(lethe_registry_prune_task(state.discovery.lethe_registry, state.confirmed_copies,
                                                          state.timers, [] { return core::store_now_seconds(); })));
    });
  }
  if (handles.debug_fetch_dispatcher) fill_slot(slots, "debug_fetch_dispatcher", handles.debug_fetch_dispatcher);
  if (handles.io && handles.state) fill_discovery(slots, *handles.io, *handles.state, handles);
  if (handles.pchat_startup_task) fill_slot(slots, "pchat_startup_task", handles.pchat_startup_task);
  if (handles.delayed_pchat_start) fill_slot(slots, "delayed_pchat_start", handles.delayed_pchat_start);
  if (handles.derived_fetch_dispatcher) fill_slot(slots, "derived_fetch_dispatcher", handles.derived_fetch_dispatcher);
  if (backup_disabled()) {
    spdlog::warn(
        "[RESPALDO] DESACTIVADO por CORVETAIL_DISABLE_BACKUP — no se lanza el bucle de reconciliación/vigilancia");
    std::erase_if(slots, [](const TaskSlot& slot) { return slot.name == kBackupTask; });
  }
  return slots;
}

}  // namespace corvetail::app
