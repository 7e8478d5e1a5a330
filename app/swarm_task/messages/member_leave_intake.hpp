#pragma once
// A member's leave heard on a group's topic (envelope type 15, core/messaging/member_leave.hpp):
// the peer that signed the message is the one who leaves. It is no longer one of the peers heard
// on the topic (a lookup would count it again), and the member count hears of it. The leave its
// account signed, which the envelope carries, is kept on the blocking pool for the members who
// were away (core/store/member_leaves.hpp), once its signature checks. The account's own devices
// leave through the account state, and a leave said far from now is a copy played again:
// neither changes anything here.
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
