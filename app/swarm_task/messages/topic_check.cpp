#include "app/swarm_task/messages/topic_check.hpp"

#include <spdlog/spdlog.h>

#include "app/swarm_task/log_text.hpp"

namespace corvetail::app::swarm_task {

bool topic_matches_group(const std::optional<std::string>& topic_group_id, std::string_view group_id) {
  if (topic_group_id && *topic_group_id == group_id) return true;
  spdlog::warn("[GOSSIP] algo de otro grupo por el tema de {}: se ignora",
               topic_group_id ? truncate_utf8(*topic_group_id, 8) : std::string_view("-"));
  return false;
}

}  // namespace corvetail::app::swarm_task
