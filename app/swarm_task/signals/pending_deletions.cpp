/*
 * Holds early withdrawals in a map keyed by group and message, under one mutex that each public
 * method takes for its whole run. The helpers ending in _locked expect the caller to hold it
 * already; locking again there would deadlock.
 */
#include "app/swarm_task/signals/pending_deletions.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"

namespace corvetail::app::swarm_task {
namespace {

bool expired(const PendingDeletion& entry, std::int64_t now) {
  // The limit itself counts as expired: an entry kept at 1000 is live at 605799 and gone at
  // 605800.
  return now - entry.kept_at >= kPendingDeletionLifetimeSeconds;
}

}  // namespace

void PendingDeletions::keep(core::DeleteMediaSignal signal, Bytes envelope_sender, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Expired entries go first, so a live one is not pushed out while dead ones fill the table.
  drop_expired_locked(now);
  Key key{signal.group_id, signal.message_id};
  // Replacing an existing entry does not grow the table, so nothing gives way for it.
  if (!entries_.contains(key) && entries_.size() >= capacity_) drop_oldest_locked();
  entries_[std::move(key)] = PendingDeletion{std::move(signal), std::move(envelope_sender), now};
}

std::optional<PendingDeletion> PendingDeletions::take(const std::string& group_id, const std::string& message_id,
                                                      std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(Key{group_id, message_id});
  if (found == entries_.end()) return std::nullopt;
  PendingDeletion entry = std::move(found->second);
  // Erased before its age is checked, so an expired entry leaves the table too.
  entries_.erase(found);
  if (expired(entry, now)) return std::nullopt;
  return entry;
}

std::size_t PendingDeletions::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void PendingDeletions::drop_expired_locked(std::int64_t now) {
  std::erase_if(entries_, [now](const auto& entry) { return expired(entry.second, now); });
}

void PendingDeletions::drop_oldest_locked() {
  // The map is ordered by key, not by age, so finding the oldest takes a full scan.
  auto oldest = std::ranges::min_element(entries_, {}, [](const auto& entry) { return entry.second.kept_at; });
  spdlog::warn("[DELETE] tabla de borrados en espera llena ({}): se olvida el de {}", capacity_,
               truncate_utf8(oldest->first.second, 8));
  entries_.erase(oldest);
}

}  // namespace corvetail::app::swarm_task
