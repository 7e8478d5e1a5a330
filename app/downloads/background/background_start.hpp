#pragma once
// The "background_lane_task" slot: the node's background lane with its transfers, the wish
// consumer that feeds it from received messages, and the lanes plugged into the media commands.
#include <memory>

#include "app/program/launch_args.hpp"
#include "app/state/media/media_wishes.hpp"
#include "app/state/state.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app::downloads {

/// Needs a running account; without one nothing starts. The lane's queues are taken here, once.
void start_background_lane(asio::io_context& io, const AppState& state, EmitEvent emit,
                           std::shared_ptr<swarm_task::MediaWishes> wishes);

}  // namespace corvetail::app::downloads
