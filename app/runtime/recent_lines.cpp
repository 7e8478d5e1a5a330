/*
 * Appends first and drops the front afterwards, so a `keep_` of zero holds nothing; readers get a
 * copy.
 */
#include "app/runtime/recent_lines.hpp"

namespace corvetail::app {

void RecentLines::add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  if (lines_.size() > keep_) lines_.pop_front();
}

std::vector<std::string> RecentLines::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

}  // namespace corvetail::app
