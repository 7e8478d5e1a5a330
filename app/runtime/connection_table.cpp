/*
 * Guards a map of entries with one mutex, and runs closers only after that mutex is released. A
 * closer that called back into the table on the same thread would otherwise deadlock, since the
 * mutex is not recursive.
 */
#include "app/runtime/connection_table.hpp"

#include <vector>

namespace corvetail::app {

std::optional<ConnectionTable::Id> ConnectionTable::admit(Closer close, p2p::Instant now) {
  Closer evicted;
  Id id = 0;
  {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= capacity_) {
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.waiting_since &&
            (oldest == entries_.end() || *it->second.waiting_since < *oldest->second.waiting_since)) {
          oldest = it;
        }
      }
      // Reached with nothing to evict when every entry is busy, and also when the capacity is
      // zero.
      if (oldest == entries_.end()) return std::nullopt;
      evicted = std::move(oldest->second.close);
      entries_.erase(oldest);
    }
    // Ids only count up, so a late `waiting`, `busy` or `remove` from an evicted connection finds
    // nothing and cannot touch its successor.
    id = next_id_++;
    entries_.emplace(id, Entry{std::move(close), now});
  }
  if (evicted) evicted();
  return id;
}

void ConnectionTable::waiting(Id id, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.waiting_since = now;
}

void ConnectionTable::busy(Id id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.waiting_since.reset();
}

void ConnectionTable::remove(Id id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

void ConnectionTable::close_idle(p2p::Instant now, p2p::Duration limit) {
  std::vector<Closer> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Strictly longer: with a limit of 30 s, an entry that has waited exactly 30 s stays.
      if (it->second.waiting_since && now - *it->second.waiting_since > limit) {
        closing.push_back(std::move(it->second.close));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& close : closing) close();
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvetail::app
