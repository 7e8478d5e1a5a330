/*
 * Sorts the people of a group into proven members and those merely seen, and caches the answer per
 * group so that repeated questions within `kKeep` do not reach the store.
 */
#include "app/swarm_task/history/group_people.hpp"

#include <algorithm>

#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"

namespace corvetail::app::swarm_task {

GroupPeople read_group_people(core::SqliteStore& store, const std::string& group_id) {
  GroupPeople people;
  if (auto rows = core::group_member_rows(store, group_id)) {
    for (const auto& row : *rows) {
      auto person = p2p::PeerId::from_str(row.account);
      // An account that does not parse is skipped, without losing the rest.
      if (!person) continue;
      (row.tied ? people.members : people.seen).insert(std::move(*person));
    }
  }
  // The record that came with the key names its creator: a member whether or not it was seen.
  auto key = core::get_group_key(store, group_id);
  // Without a key, or when reading it fails, the creator is not looked up at all.
  auto creator = key && *key ? core::get_group_creator(store, group_id) : Result<std::optional<Bytes>>(std::nullopt);
  if (creator && *creator) {
    if (auto peer = p2p::PeerId::from_bytes(**creator)) {
      // Keeps the creator out of both sets at once; the erase comes first because the insert moves
      // the peer away.
      people.seen.erase(*peer);
      people.members.insert(std::move(*peer));
    }
  }
  return people;
}

std::shared_ptr<GroupPeopleBook> GroupPeopleBook::over(core::SqliteStorePtr store) {
  return std::make_shared<GroupPeopleBook>([store = std::move(store)](const std::string& group_id) {
    return store ? read_group_people(*store, group_id) : GroupPeople{};
  });
}

const GroupPeople& GroupPeopleBook::of(const std::string& group_id, p2p::Instant now) {
  auto found = groups_.find(group_id);
  // Read at 0 s, an answer serves until just before 30 s; serving it does not renew `read_at`.
  if (found != groups_.end() && now - found->second.read_at < kKeep) return found->second.people;
  // A stale group already in the map is refreshed in place, so only a new one pushes another out.
  if (found == groups_.end() && groups_.size() >= kGroups) {
    groups_.erase(std::min_element(groups_.begin(), groups_.end(), [](const auto& a, const auto& b) {
      return a.second.read_at < b.second.read_at;
    }));
  }
  auto& entry = groups_[group_id];
  entry = Entry{read_(group_id), now};
  return entry.people;
}

}  // namespace corvetail::app::swarm_task
