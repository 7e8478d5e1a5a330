#pragma once
// What a command sent into groups and private chats, seen where it leaves: the live sends it
// handed to the network task, in the order queued (every other command taken off the queue is
// dropped), and the rows it stored for them, which hold what goes even when no network task runs.
#include <string>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "core/store/live_outbox_rows.hpp"

namespace corvetail::app::testing {

inline std::vector<command::PublishLive> queued_live_sends(SwarmCommandReceiver& queue) {
  std::vector<command::PublishLive> sends;
  while (auto taken = queue.try_recv()) {
    if (auto* send = std::get_if<command::PublishLive>(&taken->value)) sends.push_back(std::move(*send));
  }
  return sends;
}

/// The rows stored since the last call, oldest first; they are taken off the table.
inline std::vector<core::LiveOutboxRow> taken_live_rows(core::SqliteStore& store) {
  auto rows = core::list_live_outbox(store).value();
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.msg_id);
  (void)core::delete_live_outbox(store, ids);
  return rows;
}

}  // namespace corvetail::app::testing
