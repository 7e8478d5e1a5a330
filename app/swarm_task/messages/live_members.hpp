#pragma once
// Who counts on a topic for the live outbox. On a group's: a member of the group, that is the
// account's own devices and the members the store proves, as the group people book gives them
// (a member's device counts for its account). On a private chat's: the person the chat was made
// with, as the chat's row names it, or a device whose certificate names that person, once it (or
// that person) proved it holds the chat's key (the book keeps such proofs as it keeps a group's);
// never a device of this node's own account. The key alone is not enough: a second identity
// holding a leaked key would confirm sends the other person lacks. A peer merely heard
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
