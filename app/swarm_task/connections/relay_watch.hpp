#pragma once
// The relay watch: every 30 s the network loop looks at the relays the node reserved at and
// mends what was lost. A relay the node is no longer connected to is dialled again; a relay it
// is connected to but holds no circuit listener with (the reservation was refused, expired or
// closed with the connection) is asked for a reservation again by listening on its circuit
// address. Failures are logged and tried again at the next watch.
//
//   run_relay_watch(port, state.relay_listeners);   // on the loop's relay-watch tick
#include <map>
#include <utility>
#include <vector>

#include "app/swarm_task/connections/peer_state.hpp"
#include "app/swarm_task/swarm_port.hpp"

namespace corvetail::app::swarm_task {

enum class RelayRepair { Redial, Rereserve };

/// What each relay of the table needs now, in the table's order; relays that need nothing are
/// left out.
std::vector<std::pair<p2p::PeerId, RelayRepair>> relay_watch_plan(const std::map<p2p::PeerId, RelayListener>& relays,
                                                                  const SwarmPort& swarm);

/// Carries out the plan: dials, and listens on circuits, recording each new listener.
void run_relay_watch(SwarmPort& swarm, std::map<p2p::PeerId, RelayListener>& relays);

}  // namespace corvetail::app::swarm_task
