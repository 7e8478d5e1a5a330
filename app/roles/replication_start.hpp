#pragma once
// Starts the replication of own pieces to Lethe nodes once the identity runs: the census loop
// and, beside it (also when the census is switched off), the presence cycle.
#include <optional>

#include "app/program/launch_args.hpp"
#include "app/roles/backup_watchlist.hpp"
#include "app/state/state.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app::roles {

/// Where the own pieces are read from; none until the store is open and the identity runs.
std::optional<PieceSources> replication_sources(const AppState& state);

void start_replication_census(asio::io_context& io, const AppState& state, EmitEvent emit);
void start_presence_cycle(asio::io_context& io, const AppState& state);

}  // namespace corvetail::app::roles
