#pragma once
// The node's side of the group activation and history preview workers: what they activate
// (the group commands' `activate_group`), what a preview runs, the network's metering and the
// Nerve arrivals they go by. Started once, at setup.
#include <functional>
#include <memory>
#include <string>

#include "app/pchat/service/pchat_service.hpp"
#include "app/state/state.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::app::pchat {

/// The group commands' activation of one group; false when it is none of this node's.
bool activate_group_on_host(const AppState& state, const std::string& group_id);

/// Spawns the activation worker and the preview dispatcher, each for the life of the process.
void start_activation_tasks(const AppState& state, std::shared_ptr<PchatService> service,
                            const std::function<void(p2p::BoxFuture<void>)>& spawn);

}  // namespace corvetail::app::pchat
