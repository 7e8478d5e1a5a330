#include "core/groups/group_creator.hpp"

#include <algorithm>

#include "core/identity/group_id.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/peer_id_keys.hpp"

namespace corvetail::core {

// The id hashes the name, the creator and the instant with nothing between them, so only a
// creator of one fixed length splits those bytes one way: a shorter id (the tail of a true one,
// say, which is itself a well-formed peer id) lets the name carry the bytes it lacks and "prove"
// a creator nobody holds a key for. Our ids are all 38-byte Ed25519 identity ids, and only that
// form proves.
bool creator_proven(const Group& group) {
  if (group.created_at_ns == 0 || !p2p::public_key_of_peer_id(group.creator_peer_id)) return false;
  auto creator = p2p::PeerId::from_bytes(group.creator_peer_id);
  if (!creator) return false;
  return group_id_at(group.name_at_creation, *creator, group.created_at_ns) == group.id;
}

std::optional<std::int64_t> proven_creation_second(const Group& group) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  if (!creator_proven(group)) return std::nullopt;
  return group.created_at_ns / kNanosPerSecond;
}

Bytes proven_creator(const Group& group, ByteView own_account) {
  if (creator_proven(group)) return group.creator_peer_id;
  if (!own_account.empty() && std::ranges::equal(group.creator_peer_id, own_account)) return group.creator_peer_id;
  return {};
}

bool take_proven_creator(Group& stored, const Group& incoming) {
  if (incoming.id != stored.id || creator_proven(stored) || !creator_proven(incoming)) return false;
  // A name that came with another creator's id belongs to that one.
  if (stored.creator_peer_id != incoming.creator_peer_id) stored.creator_name.clear();
  stored.creator_peer_id = incoming.creator_peer_id;
  stored.created_at_ns = incoming.created_at_ns;
  stored.name_at_creation = incoming.name_at_creation;
  if (!incoming.creator_name.empty()) stored.creator_name = incoming.creator_name;
  return true;
}

std::optional<GroupOrigin> proven_origin(const Group& group) {
  if (!creator_proven(group)) return std::nullopt;
  return GroupOrigin{group.name_at_creation, group.creator_peer_id, group.created_at_ns};
}

namespace {

Group described_by(const GroupOrigin& origin, std::string_view group_id) {
  Group described;
  described.id = group_id;
  described.name_at_creation = origin.name_at_creation;
  described.creator_peer_id = origin.creator_peer_id;
  described.created_at_ns = origin.created_at_ns;
  return described;
}

}  // namespace

bool origin_proves(const GroupOrigin& origin, std::string_view group_id) {
  return creator_proven(described_by(origin, group_id));
}

bool take_origin_creator(Group& stored, const GroupOrigin& origin) {
  return take_proven_creator(stored, described_by(origin, stored.id));
}

void drop_unproven_creator(Group& group, ByteView own_account) {
  if (!proven_creator(group, own_account).empty()) return;
  group.creator_peer_id.clear();
  group.creator_name.clear();
  group.created_at_ns = 0;
  group.name_at_creation.clear();
}

}  // namespace corvetail::core
