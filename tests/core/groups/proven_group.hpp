#pragma once
// A group whose record proves its creator, for tests: its id made from its name, the creator's
// peer id (which must be one) and an instant, as a new group's is.
#include <cstdint>
#include <string>

#include "core/identity/group_id.hpp"
#include "core/identity/topics.hpp"

namespace corvetail::core::testing {

inline constexpr std::int64_t kMadeAt = 1'767'225'600'123'456'789;

inline Group proven_group(std::string name, const Bytes& creator, std::int64_t instant = kMadeAt) {
  Group group;
  group.id = group_id_at(name, *p2p::PeerId::from_bytes(creator), instant);
  group.name = name;
  group.name_at_creation = std::move(name);
  group.creator_peer_id = creator;
  group.created_at = instant / 1'000'000'000;
  group.created_at_ns = instant;
  group.topic_ids = {group_topic(group.id)};
  return group;
}

}  // namespace corvetail::core::testing
