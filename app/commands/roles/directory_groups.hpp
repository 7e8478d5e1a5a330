#pragma once
// The group directory as the storage roles follow it. Switching the Lethe or the Nerve role on
// makes the node receive every directory group's messages: it subscribes to each group's topic
// and copies the group into its own group table, where it stays an own group from then on.
// Reads that fail count as empty lists (the switch still goes on); subscriptions and
// unsubscriptions wait for room in the network task's queue, a closed queue drops them.
#include <set>
#include <string>
#include <vector>

#include "app/state/state.hpp"
#include "core/records/group.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

struct DirectoryView {
  std::vector<core::Group> directory;  // in table order
  std::vector<core::Group> own;        // every row of the group table, private chats included
  std::set<std::string> own_ids;

  /// The directory groups that are not own groups, in directory order.
  std::vector<core::Group> not_own() const;
};

/// Blocking store reads.
DirectoryView read_directory_view(core::SqliteStore& store);

/// Writes each group into the group table (a failure skips that one). Blocking store writes.
void copy_into_group_table(core::SqliteStore& store, const std::vector<core::Group>& groups);

/// Subscribes to each group's topic, one after the other.
p2p::Task<void> subscribe_groups(AppState state, std::vector<core::Group> groups);

/// Leaves each group's topic, one command after the other.
p2p::Task<void> unsubscribe_groups(AppState state, std::vector<core::Group> groups);

}  // namespace corvetail::app
