/*
 * Keeps one timestamp per abandoned video and judges its age when asked. Only marking removes old
 * entries or enforces the limit; the query merely ignores what has expired, so stale marks can
 * stay in the map until the next marking.
 */
#include "app/downloads/sources/abandoned_media.hpp"

#include <algorithm>
#include <vector>

namespace corvetail::app::downloads {
namespace {

// A mark ahead of `now` counts as fresh. Fractions are cut: 43,199.9 s gives 43,199, still young.
bool too_old(p2p::Instant marked, p2p::Instant now) {
  return now > marked && std::chrono::duration_cast<std::chrono::seconds>(now - marked) >= kAbandonedFor;
}

}  // namespace

void AbandonedMedia::mark_abandoned(std::string_view cid) {
  const auto now = timers_->now();
  std::lock_guard lock(mutex_);
  std::erase_if(marks_, [&](const auto& mark) { return too_old(mark.second, now); });
  // Marking again restarts the 12 hours.
  marks_[std::string(cid)] = now;
  if (marks_.size() <= kAbandonedMax) return;
  std::vector<std::pair<p2p::Instant, std::string>> by_age;
  for (const auto& [id, at] : marks_) by_age.emplace_back(at, id);
  std::sort(by_age.begin(), by_age.end());
  // Oldest first, equal times by id: with 257 marks, one is erased and the loop ends.
  for (std::size_t i = 0; marks_.size() > kAbandonedMax; ++i) marks_.erase(by_age[i].second);
}

bool AbandonedMedia::clear_abandoned(std::string_view cid) {
  std::lock_guard lock(mutex_);
  return marks_.erase(std::string(cid)) > 0;
}

bool AbandonedMedia::is_recently_abandoned(std::string_view cid) const {
  const auto now = timers_->now();
  std::lock_guard lock(mutex_);
  auto found = marks_.find(std::string(cid));
  return found != marks_.end() && !too_old(found->second, now);
}

std::size_t AbandonedMedia::size() const {
  std::lock_guard lock(mutex_);
  return marks_.size();
}

}  // namespace corvetail::app::downloads
