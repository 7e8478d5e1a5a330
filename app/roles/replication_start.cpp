/*
 * Spawns the replication census and the presence cycle on the given io context. Both starters get
 * the open store and the running identity's folder and peer id from the same lookup. If either is
 * absent they return without spawning or reporting, so a call made too early has no later effect.
 */
#include "app/roles/replication_start.hpp"

#include "app/network_queues/queue_command.hpp"
#include "app/roles/replication_census.hpp"
#include "app/roles/replication_exchanges.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app::roles {

std::optional<PieceSources> replication_sources(const AppState& state) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  if (!store || !running) return std::nullopt;
  return PieceSources{store, running->account_folder, running->peer_id.to_bytes()};
}

void start_replication_census(asio::io_context& io, const AppState& state, EmitEvent emit) {
  auto sources = replication_sources(state);
  if (!sources) return;
  // Must come before `parts` is built, which moves both `*sources` and `emit` away.
  auto exchanges = census_exchanges(state, emit, *sources);
  CensusParts parts{std::move(*sources),
                    state.replication,
                    state.confirmed_copies,
                    state.known_lethe_sources(),
                    state.timers,
                    std::move(exchanges),
                    [commands = state.swarm_tx](p2p::PeerId peer, std::vector<std::string> cids) {
                      // Works on its own copy of `swarm_tx`, so queries can still be queued after
                      // this function has returned.
                      return queue_command(commands,
                                           SwarmCommand{command::AttestationQuery{std::move(peer), std::move(cids)}});
                    },
                    std::move(emit)};
  p2p::spawn(io, p2p::boxed(run_replication_census(std::move(parts))));
}

void start_presence_cycle(asio::io_context& io, const AppState& state) {
  auto sources = replication_sources(state);
  if (!sources) return;
  p2p::spawn(io, p2p::boxed(run_presence_cycle(std::move(*sources), state.replication.presence, state.timers)));
}

}  // namespace corvetail::app::roles
