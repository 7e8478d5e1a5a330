#pragma once
// Reconciliation requests as this node answers them: the account's own devices compare their
// copy of a group's history with this one by range fingerprints ("ronda") and then fetch the
// messages they lack by key ("pedir"). A request is checked before the store is read, in a
// fixed order (scope class, scope id, operation and its fingerprint algorithm, then who asks),
// and every refusal goes back with its code, so the asking device never waits for an answer
// that will not come. Only the devices of this account are answered: nobody else learns which
// messages of a group this node holds.
//
//   handle_recon_event(*swarm.behaviour().recon(), std::move(event), context);
#include <cstddef>
#include <cstdint>

#include "app/swarm_task/swarm_task_context.hpp"
#include "core/node/node_behaviour.hpp"

namespace corvetail::app::swarm_task {

/// What one answer may carry at most: rows of a fetch and their bytes.
struct ReconServeCaps {
  std::size_t rows = 2000;
  std::size_t bytes = 4'194'304;
};

/// The answer to one request from `store`; `from_own_device` says whether the asker is a
/// proven device of this account.
core::recon::Response answer_recon_request(const core::recon::Request& request, bool from_own_device,
                                           core::SqliteStore& store, ReconServeCaps caps = {});

/// Answers an inbound request: a refusal at once, an admitted request from work handed to
/// `context.spawn`, which answers on the channel. Failures of requests received are logged;
/// answers and failures of the node's own requests are not handled here.
void handle_recon_event(core::ReconBehaviour& recon, core::ReconEvent event, const SwarmTaskContext& context);

}  // namespace corvetail::app::swarm_task
