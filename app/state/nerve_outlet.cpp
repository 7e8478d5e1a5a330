#include "app/state/nerve_outlet.hpp"

namespace corvetail::app {

void NerveOutletCell::set(FirstAttempt attempt) {
  std::lock_guard lock(mutex_);
  attempt_ = std::move(attempt);
}

bool NerveOutletCell::attempt(std::string key, std::string group_id, Bytes envelope) const {
  FirstAttempt attempt;
  {
    std::lock_guard lock(mutex_);
    attempt = attempt_;
  }
  if (!attempt) return false;
  attempt(std::move(key), std::move(group_id), std::move(envelope));
  return true;
}

}  // namespace corvetail::app
