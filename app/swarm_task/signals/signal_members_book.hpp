#pragma once
// The node's book of each group's people as the signals of the group are judged by it
// (core/messaging/signal_members.hpp): the account itself and its devices, then whoever the
// member book holds (group_people.hpp), a device through the account it proved, and an account
// through any of the devices it has proved here. Answered from memory, so a page of thousands
// of signers, or a burst of them on the topic, costs no store read a signer. Any thread.
#include "app/swarm_task/swarm_task_context.hpp"
#include "core/messaging/signal_members.hpp"

namespace corvetail::app::swarm_task {

core::MemberBook node_member_book(const SwarmTaskContext& context);

}  // namespace corvetail::app::swarm_task
