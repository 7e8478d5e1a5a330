#pragma once
// Sealed group cards (envelope type 21): a group's description sealed under its key. A node that
// holds the group and its key merges the card in, stores it when the name, the creation time or
// the creator changed, and tells the interface when one of the first two did; a node never
// learns a group from a card alone. Each card it opens, or fails to, leaves a line saying who
// signed it and what it changed here ("[CARD] ficha de … firmada por …: nada que cambiar").
#include <optional>
#include <string>

#include "app/swarm_task/swarm_task_context.hpp"

namespace corvetail::app::swarm_task {

void handle_sealed_group_card(SwarmTaskContext& context, ByteView payload,
                              const std::optional<std::string>& topic_group_id);

}  // namespace corvetail::app::swarm_task
