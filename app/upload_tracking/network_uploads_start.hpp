#pragma once
// Starts the upkeep of own uploads on the runtime, with the application state's shared parts;
// nothing starts before the store and the identity are in place.
#include <optional>

#include "app/program/launch_args.hpp"
#include "app/state/state.hpp"
#include "app/upload_tracking/network_uploads_task.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

/// The upkeep's parts from the application state: its tables and snapshot cell, the store, the
/// account folder, the clock, the storage nodes of the Lethe registry and the question that asks
/// them, store work on the blocking pool. Node checks and events are the caller's to plug in.
/// None when the store or the running identity is missing.
std::optional<NetworkUploadsParts> network_uploads_parts(const AppState& state);

/// The test of a node's claimed copy (the replication's, which lies above this folder).
using CopyTest = std::function<p2p::BoxFuture<CopyCheck>(p2p::PeerId, std::string)>;

/// False when the store or the running identity is missing.
bool start_network_uploads(asio::io_context& io, const AppState& state, EmitEvent emit, CopyTest shows_copy);

}  // namespace corvetail::app
