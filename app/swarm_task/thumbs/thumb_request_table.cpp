/*
 * Keeps one timed mark per thumbnail id in a map, where a mark blocks new claims until its state's
 * period has run out. Expired marks are not swept: they stay until overwritten, released or
 * evicted.
 */
#include "app/swarm_task/thumbs/thumb_request_table.hpp"

#include <algorithm>
#include <set>

namespace corvetail::app::swarm_task {

// The comparison is strict, so an id asked at second 0 is still held at 119 s and free at 120 s.
bool ThumbRequestTable::live(const Mark& mark, p2p::Instant now) const {
  switch (mark.state) {
    case State::Asked: return now - mark.at < kThumbAskedFor;
    case State::Answered: return now - mark.at < kThumbAnsweredFor;
    case State::Missing: return now - mark.at < kThumbMissingFor;
  }
  return false;
}

// The caller must hold `mutex_`. Only a new id can evict, since renewing a mark does not grow the
// map; the search for the oldest walks all marks.
void ThumbRequestTable::set(const std::string& cid, State state, p2p::Instant now) {
  if (!marks_.contains(cid) && marks_.size() >= kThumbMarksCap) {
    marks_.erase(std::ranges::min_element(marks_, {}, [](const auto& entry) { return entry.second.at; }));
  }
  marks_.insert_or_assign(cid, Mark{state, now});
}

std::vector<std::string> ThumbRequestTable::claim(const std::vector<std::string>& cids, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> wanted;
  std::set<std::string> seen;
  for (const auto& cid : cids) {
    if (!seen.insert(cid).second) continue;
    if (auto found = marks_.find(cid); found != marks_.end() && live(found->second, now)) continue;
    set(cid, State::Asked, now);
    wanted.push_back(cid);
  }
  return wanted;
}

void ThumbRequestTable::release(const std::vector<std::string>& cids) {
  std::lock_guard lock(mutex_);
  for (const auto& cid : cids) marks_.erase(cid);
}

void ThumbRequestTable::mark_outcomes(const std::vector<std::string>& answered, const std::vector<std::string>& missing,
                                      p2p::Instant now) {
  std::lock_guard lock(mutex_);
  for (const auto& cid : answered) set(cid, State::Answered, now);
  // Written second, so an id in both lists ends as missing.
  for (const auto& cid : missing) set(cid, State::Missing, now);
}

std::size_t ThumbRequestTable::size() const {
  std::lock_guard lock(mutex_);
  return marks_.size();
}

}  // namespace corvetail::app::swarm_task
