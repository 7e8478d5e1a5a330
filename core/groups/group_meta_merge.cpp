#include "core/groups/group_meta_merge.hpp"

#include <algorithm>

#include "core/groups/group_creator.hpp"

namespace corvetail::core {

bool is_unlearnt_group_name(std::string_view name) {
  return name.empty() || name.starts_with("grupo_") || name.starts_with("group_");
}

std::string placeholder_group_name(std::string_view group_id) {
  return "grupo_" + std::string(group_id.substr(0, 8));
}

bool is_placeholder_group(const Group& group) {
  return group.creator_peer_id.empty() || group.name.empty() || group.name == placeholder_group_name(group.id);
}

namespace {

// The creator speaking of itself: a card it signed that names it as the row does. Anyone else's
// card naming the same id says nothing of the name, however it is dated.
bool creators_own_word(const Group& stored, const Group& incoming, ByteView publisher) {
  return !incoming.creator_name.empty() && !stored.creator_peer_id.empty() &&
         incoming.creator_peer_id == stored.creator_peer_id && std::ranges::equal(publisher, stored.creator_peer_id);
}

}  // namespace

void merge_group_meta(Group& stored, const Group& incoming, ByteView publisher) {
  if (!is_unlearnt_group_name(incoming.name) || is_unlearnt_group_name(stored.name)) stored.name = incoming.name;
  if (!incoming.description.empty()) stored.description = incoming.description;
  if (!incoming.avatar_cid.empty()) stored.avatar_cid = incoming.avatar_cid;
  if (!incoming.tags.empty()) stored.tags = incoming.tags;
  // Any member can seal a card naming any creator by any name: only the id's own proof names
  // the creator, and its name comes with that proof, or afterwards from the creator alone.
  if (!take_proven_creator(stored, incoming) && creators_own_word(stored, incoming, publisher)) {
    stored.creator_name = incoming.creator_name;
  }
  if (stored.topic_ids.empty() && !incoming.topic_ids.empty()) stored.topic_ids = incoming.topic_ids;
  // No member count enters: a card's figure is its publisher's word, any member can seal any
  // figure, and this node counts its own (app/group_tasks/group_member_count.hpp).
  // The instant the id proves is when the group was made; any member can date a card earlier.
  if (auto made = proven_creation_second(stored)) {
    stored.created_at = *made;
  } else if (incoming.created_at > 0 && (stored.created_at == 0 || stored.created_at > incoming.created_at)) {
    stored.created_at = incoming.created_at;
  }
}

bool creator_changed(const Group& before, const Group& after) {
  return before.creator_peer_id != after.creator_peer_id || before.creator_name != after.creator_name ||
         before.created_at_ns != after.created_at_ns || before.name_at_creation != after.name_at_creation;
}

}  // namespace corvetail::core
