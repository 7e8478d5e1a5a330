#pragma once
// Sends the retraction of an album card to a private chat once more, for the private chat's
// delivery when an earlier retraction may not have reached the other side. One attempt; a
// failure is only logged.
#include <string>

#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

p2p::Task<void> resend_album_card_retraction(AppState state, std::string card_id, std::string chat_id);

}  // namespace corvetail::app
