#pragma once
// Album cards whose album the user deleted on another device of the account: this device takes
// them out of its conversations as the user's own deletion of each card would (announced to the
// group, withdrawn from the nodes, noted for the other devices). The cards go one after the
// other; one that cannot go is logged and left, the rest still go.
//
// Blocking (store and disk): run it on the blocking pool.
#include <vector>

#include "app/records/interface_events.hpp"
#include "app/state/state.hpp"
#include "app/vault/cards/album_messages.hpp"

namespace corvetail::app {

void remove_deleted_album_cards(const AppState& state, InterfaceEvents& events, const std::vector<AlbumCardRef>& cards);

}  // namespace corvetail::app
