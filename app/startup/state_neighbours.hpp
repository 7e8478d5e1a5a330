#pragma once
// The services through which the state's lower floors reach the higher ones, as the running
// node has them: the group tasks' page thumbnails and private-chat registration, the live
// albums' publishing, and the Lethe, private-chat and account work of sent and withdrawn media.
// Each holds the state weakly, so the parts still end with the node.
#include <memory>

#include "app/program/launch_args.hpp"

namespace corvetail::app {

class AppState;

/// Installs them on `state`; `emit` is the interface, told of what they do.
void install_state_neighbours(const std::shared_ptr<AppState>& state, const EmitEvent& emit);

}  // namespace corvetail::app
