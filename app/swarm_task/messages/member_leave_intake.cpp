#include "app/swarm_task/messages/member_leave_intake.hpp"

#include <spdlog/spdlog.h>

#include <span>

#include "app/swarm_task/messages/private_chat_guard.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/store/groups.hpp"
#include "core/store/member_leaves.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget leave_log{"[GOSSIPSUB]", "member left"};

// Checked and kept away from the network task: the signature costs about what the message's own
// did. Only a group this node holds keeps the leaves of others. The interface hears of a leave
// newly kept on its own: the count's word may come before it, and whether the user is left alone
// reads the leaves kept (app/group_tasks/group_member_count.hpp).
void keep_signed_leave(SwarmTaskContext& context, const std::string& group_id, Bytes payload) {
  if (payload.empty()) return;  // an older node's leave
  context.spawn([store = context.store, events = context.events, group_id, payload = std::move(payload),
                 now = context.now_seconds()] {
    auto leave = core::signed_leave_of(payload, group_id);
    if (!leave || !core::leave_is_current(leave->timestamp, now)) return;
    if (private_chat_or_unknown(*store, group_id)) return;
    if (auto group = core::get_group(*store, group_id); !group || !*group) return;
    auto kept = core::keep_member_leaves(*store, std::span(&*leave, 1), now);
    if (kept && !kept->empty()) events->emit("group-members-updated", "null");
  });
}

}  // namespace

void handle_member_left(SwarmTaskContext& context, const std::optional<p2p::PeerId>& source,
                        const std::optional<std::string>& topic_group_id, const core::GossipEnvelope& envelope,
                        bool own_device) {
  if (!source || !topic_group_id || own_device) return;
  if (!core::leave_is_current(envelope.timestamp, context.now_seconds())) {
    if (leave_log.allow()) {
      spdlog::info("[GOSSIPSUB] salida de {} con hora {} lejos de la de aquí: se ignora", source->to_base58(),
                   envelope.timestamp);
    }
    return;
  }
  if (leave_log.allow()) spdlog::info("[GOSSIPSUB] {} salió del grupo de {}", source->to_base58(), *topic_group_id);
  context.group_subscribers->left(*topic_group_id, *source);
  if (context.member_left) context.member_left(*topic_group_id, *source);
  keep_signed_leave(context, *topic_group_id, envelope.payload);
}

}  // namespace corvetail::app::swarm_task
