#pragma once
// How a finished envelope leaves for a group or a private chat: it is stored first, in the
// table `live_outbox`, so that what the user was told is sent outlives a crash, and then handed
// to the network task as a live send, which publishes it now or keeps it until someone of the
// group or chat listens (and deletes the row once the send is surely out). An id the store cannot
// tell from a chat's goes the chat's way. Never waits and never fails; what could not be stored
// or queued is logged (a stored send that could not be queued goes at the next start).
#include <string>

#include "app/state/state.hpp"

namespace corvetail::app {

void publish_live_send(const AppState& state, const std::string& group_id, const std::string& msg_id,
                       Bytes envelope);

}  // namespace corvetail::app
