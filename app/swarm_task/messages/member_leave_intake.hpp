#pragma once
// A member's leave heard on a group's topic (envelope type 15, core/messaging/member_leave.hpp):
// the peer that signed the message is the one who leaves. It is no longer one of the peers heard
// on the topic (a lookup would count it again), and the member count hears of it. The leave its
// account signed, which the envelope carries, is checked on the blocking pool and kept there for
// the members who were away (core/store/member_leaves.hpp), as its leaver's standing here allows
// (core/messaging/member_leave_standing.hpp). Nothing changes here for a message whose signed
// leave names an account the source does not stand for (itself, or the account its certificate
// names: another's leave played by the source), for a copy of the source's own leave said before
// it showed itself here again, for one said far from now, or for the account's own devices,
// which leave through the account state.
#include <cstdint>
#include <optional>
#include <string>

#include "app/swarm_task/swarm_task_context.hpp"
#include "core/records/gossip_envelope.hpp"

namespace corvetail::app::swarm_task {

void handle_member_left(SwarmTaskContext& context, const std::optional<p2p::PeerId>& source,
                        const std::optional<std::string>& topic_group_id, const core::GossipEnvelope& envelope,
                        bool own_device);

}  // namespace corvetail::app::swarm_task
