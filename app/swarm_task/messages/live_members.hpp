#pragma once
// Who counts on a topic for the live outbox. On a group's: a member of the group, that is the
// account's own devices and the members the store proves, as the group people book gives them
// (a member's device counts for its account). On a private chat's: a peer that proved it holds
// the chat's key (the book keeps such proofs as it keeps a group's) and is no device of this
// node's own account: the other person's program or one of its devices. A peer merely heard
// subscribing counts for nothing, since anybody who knows the id can subscribe. Runs on the
// network task, as the book does.
#include <functional>
#include <memory>

#include "app/swarm_task/messages/live_outbox.hpp"
#include "app/swarm_task/swarm_task_context.hpp"

namespace corvetail::app::swarm_task {

/// Over the context's book, device test and device registry as they are now; `now` is the clock
/// the book is read by.
LiveOutbox::MemberTest live_member_test(const SwarmTaskContext& context, std::function<p2p::Instant()> now);

}  // namespace corvetail::app::swarm_task
