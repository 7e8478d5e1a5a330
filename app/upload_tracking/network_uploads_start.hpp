#pragma once
// Starts the upkeep of own uploads on the runtime, with the application state's shared parts;
// nothing starts before the store and the identity are in place.
#include "app/startup/launch_args.hpp"
#include "app/state/state.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

/// False when the store or the running identity is missing.
bool start_network_uploads(asio::io_context& io, const AppState& state, EmitEvent emit);

}  // namespace corvetail::app
