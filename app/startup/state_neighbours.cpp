/*
 * Gives the group, vault and media parts of the state their way to call upwards, by replacing the
 * service object each of them holds.
 */
#include "app/startup/state_neighbours.hpp"

#include "app/pchat/requests/private_rows_registration.hpp"
#include "app/startup/node_media_neighbours.hpp"
#include "app/state/state.hpp"
#include "app/swarm_task/thumbs/page_thumb_requests.hpp"
#include "app/vault/live/live_album_neighbours.hpp"

namespace corvetail::app {

void install_state_neighbours(const std::shared_ptr<AppState>& state, const EmitEvent& emit) {
  state->groups->set_neighbours(std::make_shared<swarm_task::PageThumbServices>(
      state->swarm_tx, [weak = std::weak_ptr<AppState>(state)](std::string chat_id) {
        // The state's groups own this callback, so a strong pointer would keep the state alive
        // forever; once it is gone, the call does nothing.
        if (auto held = weak.lock()) pchat::prepare_chat_record(*held, chat_id);
      }));
  state->vault->neighbours = std::make_shared<LiveAlbumNeighbours>(state, emit);
  state->media_neighbours = std::make_shared<NodeMediaNeighbours>(emit);
}

}  // namespace corvetail::app
