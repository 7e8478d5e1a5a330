#include "app/commands/roles/directory_groups.hpp"

#include "app/network_queues/queue_command.hpp"
#include "core/identity/topics.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"

namespace corvetail::app {

std::vector<core::Group> DirectoryView::not_own() const {
  std::vector<core::Group> groups;
  for (const auto& group : directory) {
    if (!own_ids.contains(group.id)) groups.push_back(group);
  }
  return groups;
}

DirectoryView read_directory_view(core::SqliteStore& store) {
  DirectoryView view;
  if (auto directory = core::list_directory_groups(store)) view.directory = std::move(*directory);
  if (auto own = core::list_all_groups(store)) view.own = std::move(*own);
  for (const auto& group : view.own) view.own_ids.insert(group.id);
  return view;
}

void copy_into_group_table(core::SqliteStore& store, const std::vector<core::Group>& groups) {
  for (const auto& group : groups) (void)core::upsert_group(store, group);
}

p2p::Task<void> subscribe_groups(AppState state, std::vector<core::Group> groups) {
  for (const auto& group : groups) {
    auto subscribing = state.subscribe_topic(core::group_topic(group.id));
    co_await std::move(subscribing);
  }
}

p2p::Task<void> unsubscribe_groups(AppState state, std::vector<core::Group> groups) {
  for (const auto& group : groups) {
    auto queued = queue_command(state.swarm_tx, SwarmCommand{command::Unsubscribe{core::group_topic(group.id)}});
    co_await std::move(queued);
  }
}

}  // namespace corvetail::app
