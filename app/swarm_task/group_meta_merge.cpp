/*
 * Folds an incoming group record into a copy of the stored one, field by field; an empty incoming
 * text or list never erases a stored one.
 */
#include "app/swarm_task/group_meta_merge.hpp"

#include <algorithm>

#include "core/store/groups_directory.hpp"

namespace corvetail::app::swarm_task {
namespace {

bool proper_name(const std::string& name) { return !name.empty() && !core::is_placeholder_group_name(name); }

template <class T>
void take_if_filled(T& into, const T& incoming) {
  if (!incoming.empty()) into = incoming;
}

}  // namespace

core::Group merge_group_meta(const core::Group& stored, const core::Group& incoming) {
  core::Group merged = stored;
  // An empty incoming name can pass this test when the stored one is a placeholder; take_if_filled
  // then keeps the placeholder.
  if (proper_name(incoming.name) || !proper_name(stored.name)) take_if_filled(merged.name, incoming.name);
  take_if_filled(merged.description, incoming.description);
  take_if_filled(merged.avatar_cid, incoming.avatar_cid);
  take_if_filled(merged.creator_peer_id, incoming.creator_peer_id);
  take_if_filled(merged.topic_ids, incoming.topic_ids);
  take_if_filled(merged.tags, incoming.tags);
  take_if_filled(merged.creator_name, incoming.creator_name);
  merged.member_count = std::max(stored.member_count, incoming.member_count);
  // Zero or less means unset on either side: stored 0 with incoming 500 gives 500, stored 300 with
  // incoming 500 stays 300.
  if (incoming.created_at > 0 && (stored.created_at <= 0 || incoming.created_at < stored.created_at)) {
    merged.created_at = incoming.created_at;
  }
  return merged;
}

}  // namespace corvetail::app::swarm_task
