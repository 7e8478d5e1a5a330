/*
 * Settles the node's outstanding history requests by id. An entry leaves the table before its
 * failure is judged, so a second report of the same id finds nothing. A re-ask is handed back to
 * the caller and is not pending until filed again.
 */
#include "app/swarm_task/history/history_pending.hpp"

namespace corvetail::app::swarm_task {

bool is_backfill_page(const PendingHistory& entry) {
  if (std::holds_alternative<RunRequest>(entry.owner)) return true;
  return std::holds_alternative<command::HistoryToSaver>(std::get<command::HistoryRoute>(entry.owner));
}

std::optional<std::string> full_sync_group_of(const PendingHistory& entry) {
  const auto* route = std::get_if<command::HistoryRoute>(&entry.owner);
  // A start row rules out a full sync even when `after_ts` is 0.
  if (!route || !std::holds_alternative<command::HistoryToSaver>(*route) || entry.after_ts > 0 || entry.after_row) {
    return std::nullopt;
  }
  return entry.group_id;
}

std::optional<PendingHistory> HistoryPendingTable::take(std::uint64_t id) {
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  auto entry = std::move(found->second);
  entries_.erase(found);
  return entry;
}

HistoryFailureVerdict HistoryPendingTable::settle_failure(std::uint64_t id, bool lost, bool connected) {
  using Kind = HistoryFailureVerdict::Kind;
  auto entry = take(id);
  if (!entry) return {};
  // Only a page that went down with one of several connections is worth the same peer again:
  // the peer is still there, and nothing about the page itself failed.
  if (lost && connected && is_backfill_page(*entry) && entry->reasks + 1 < kHistoryPageTries) {
    // With `reasks` at 0 this is try 2, at 1 try 3; at 2 the check above fails and the entry is
    // given up.
    const auto attempt = entry->reasks + 2;
    ++entry->reasks;
    return {Kind::ReAsked, std::move(entry), attempt};
  }
  return {Kind::GivenUp, std::move(entry), 0};
}

void HistoryPendingTable::forget_runs_of(const std::string& group_id) {
  // The group's command-routed requests stay filed; a late answer to a removed id gets nothing
  // from `take`.
  std::erase_if(entries_, [&](const auto& item) {
    return item.second.group_id == group_id && std::holds_alternative<RunRequest>(item.second.owner);
  });
}

}  // namespace corvetail::app::swarm_task
