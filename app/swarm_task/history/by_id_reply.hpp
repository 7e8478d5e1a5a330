#pragma once
// The saver's item for the answer to a fetch by id: what was asked, in the order asked, with
// the rows and the items the answering device said it does not hold. An asked time beyond the
// signed range cannot match a stored row; it is kept as −1 so that its item ends "not arrived".
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "app/swarm_task/history/history_reply.hpp"
#include "core/recon/recon_envelope.hpp"

namespace corvetail::app::swarm_task {

ByIdReply by_id_reply_of(std::string group_id, const std::vector<app::ReconItem>& asked,
                         core::recon::FetchReply fetched, p2p::PeerId responder, p2p::Instant arrived_at,
                         p2p::OneshotSender<ByIdOutcome> reply);

}  // namespace corvetail::app::swarm_task
