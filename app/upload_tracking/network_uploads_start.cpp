/*
 * Gathers what the uploads loop needs from the application state and spawns that loop on the given
 * io context. Gathering comes first and can refuse, so a missing store or identity leaves nothing
 * running. The caller's pieces are then plugged in before the whole bundle moves into the loop.
 */
#include "app/upload_tracking/network_uploads_start.hpp"

#include "app/runtime/blocking_pool.hpp"
#include "app/state/uploads/storage_nodes.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app {

std::optional<NetworkUploadsParts> network_uploads_parts(const AppState& state) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  if (!store || !running) return std::nullopt;
  NetworkUploadsParts parts;
  parts.uploads = state.network_uploads;
  parts.confirmed = state.confirmed_copies;
  parts.backup_events = state.replication.recent_backup_events;
  parts.snapshot = state.uploads_snapshot;
  parts.store = std::move(store);
  parts.data_folder = running->account_folder;
  parts.timers = state.timers;
  parts.storage_nodes = storage_nodes_of(state.known_lethe_sources());
  // Holds its own copy of the state, so it stays valid after the caller's reference is gone.
  parts.has_cids = [state](std::vector<std::string> cids, p2p::PeerId node) {
    return state.lethe_has_cids(std::move(cids), std::move(node));
  };
  parts.refuted = state.replication.refuted;
  parts.blocking = [](std::function<void()> job) {
    auto done = on_blocking_pool<bool>(
        [job = std::move(job)] {
          job();
          return true;
        },
        false);
    return p2p::make_future<void>([done = std::move(done)](p2p::Context& cx) -> p2p::Poll<void> {
      if (done->poll(cx).is_pending()) return p2p::pending;
      return p2p::ready;
    });
  };
  return parts;
}

bool start_network_uploads(asio::io_context& io, const AppState& state, EmitEvent emit, CopyTest shows_copy) {
  auto parts = network_uploads_parts(state);
  if (!parts) return false;
  parts->shows_copy = std::move(shows_copy);
  // Keeps a reference to the io context, which must outlive the loop and its checks.
  parts->spawn = [&io](p2p::BoxFuture<void> check) { p2p::spawn(io, std::move(check)); };
  // An empty callback leaves the default no-op in place, since the loop calls it untested.
  if (emit) parts->emit = std::move(emit);
  p2p::spawn(io, p2p::boxed(run_network_uploads(std::move(*parts))));
  return true;
}

}  // namespace corvetail::app
