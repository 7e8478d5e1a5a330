#pragma once
// A member's leave heard on a group's topic (envelope type 15, core/messaging/member_leave.hpp):
// the peer that signed the message is the one who leaves. It is no longer one of the peers heard
// on the topic (a lookup would count it again), and the member count hears of it. The account's
// own devices leave through the account state, and a leave said far from now is a copy played
// again: neither changes anything here.
#include <cstdint>
#include <optional>
#include <string>

#include "app/swarm_task/swarm_task_context.hpp"

namespace corvetail::app::swarm_task {

void handle_member_left(SwarmTaskContext& context, const std::optional<p2p::PeerId>& source,
                        const std::optional<std::string>& topic_group_id, std::int64_t said_at, bool own_device);

}  // namespace corvetail::app::swarm_task
