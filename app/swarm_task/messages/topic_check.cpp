#include "app/swarm_task/messages/topic_check.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget wrong_topic_log{"[GOSSIP]", "wrong topic"};

}  // namespace

bool topic_matches_group(const std::optional<std::string>& topic_group_id, std::string_view group_id) {
  if (topic_group_id && *topic_group_id == group_id) return true;
  if (wrong_topic_log.allow()) {
    spdlog::warn("[GOSSIP] algo de otro grupo por el tema de {}: se ignora",
                 topic_group_id ? truncate_utf8(*topic_group_id, 8) : std::string_view("-"));
  }
  return false;
}

}  // namespace corvetail::app::swarm_task
