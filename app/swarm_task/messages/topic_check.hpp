#pragma once
// The topic check every gossip payload that names a group passes before it touches the store:
// a peer allowed on one group's topic must not write into another group.
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::app::swarm_task {

/// True when the topic names a group and that group is, byte for byte, the payload's. Otherwise
/// logs "[GOSSIP] algo de otro grupo por el tema de …: se ignora" and answers false.
bool topic_matches_group(const std::optional<std::string>& topic_group_id, std::string_view group_id);

}  // namespace corvetail::app::swarm_task
