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

/// What any member can make of `proven`: the creator's id without its first four bytes, still a
/// well-formed peer id, and those bytes moved to the end of the name at creation, so that the
/// id hashes the same bytes (tests/data/groups/make_creator_proof_vectors.py makes one outside).
inline Group tail_forgery(Group proven, std::string creator_name = "Mallory") {
  constexpr std::size_t kCut = 4;
  proven.name_at_creation.append(proven.creator_peer_id.begin(), proven.creator_peer_id.begin() + kCut);
  proven.creator_peer_id.erase(proven.creator_peer_id.begin(), proven.creator_peer_id.begin() + kCut);
  proven.creator_name = std::move(creator_name);
  return proven;
}

}  // namespace corvetail::core::testing
