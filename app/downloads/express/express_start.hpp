#pragma once
// The "express_lane_task" slot: the node's express lane with its transfers.
#include "app/program/launch_args.hpp"
#include "app/state/state.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app::downloads {

/// Needs a running account; without one nothing starts. The lane's queues are taken here, once.
void start_express_lane(asio::io_context& io, const AppState& state, EmitEvent emit);

}  // namespace corvetail::app::downloads
