#pragma once
// How a finished envelope leaves for a group or a private chat. A private chat's send is stored
// first (so a restart does not lose it) and handed to the network task as a live send, which
// publishes it now or keeps it until someone of the chat listens, and so is an id the store
// cannot tell from a chat's; any other group's envelope is offered for publication on its topic. Never waits and never fails; what could not be queued
// is logged.
#include <string>

#include "app/state/state.hpp"

namespace corvetail::app {

void publish_live_send(const AppState& state, const std::string& group_id, const std::string& msg_id,
                       Bytes envelope);

}  // namespace corvetail::app
