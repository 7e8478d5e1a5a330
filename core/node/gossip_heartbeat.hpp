#pragma once
// The main swarm's gossip heartbeat. The control items gossip holds back leave at the next one,
// a GRAFT that takes a peer into a topic's mesh among them.
#include <chrono>

namespace corvetail::core {

inline constexpr std::chrono::seconds kGossipHeartbeatPeriod{1};

}  // namespace corvetail::core
