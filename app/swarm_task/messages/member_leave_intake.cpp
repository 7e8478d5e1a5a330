#include "app/swarm_task/messages/member_leave_intake.hpp"

#include <spdlog/spdlog.h>

#include "core/messaging/member_leave.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget leave_log{"[GOSSIPSUB]", "member left"};

}  // namespace

void handle_member_left(SwarmTaskContext& context, const std::optional<p2p::PeerId>& source,
                        const std::optional<std::string>& topic_group_id, std::int64_t said_at, bool own_device) {
  if (!source || !topic_group_id || own_device) return;
  if (!core::leave_is_current(said_at, context.now_seconds())) {
    if (leave_log.allow()) {
      spdlog::info("[GOSSIPSUB] salida de {} con hora {} lejos de la de aquí: se ignora", source->to_base58(),
                   said_at);
    }
    return;
  }
  if (leave_log.allow()) spdlog::info("[GOSSIPSUB] {} salió del grupo de {}", source->to_base58(), *topic_group_id);
  context.group_subscribers->left(*topic_group_id, *source);
  if (context.member_left) context.member_left(*topic_group_id, *source);
}

}  // namespace corvetail::app::swarm_task
