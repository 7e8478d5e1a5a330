/*
 * Holds the latest clean-up report with its arrival time, and lets `begin` claim the single slot.
 */
#include "app/state/media/storage_cleaning.hpp"

namespace corvetail::app {

bool StorageCleaning::begin(const CleaningProgress& first, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  // Test and claim happen under one lock, so of two simultaneous starts one gets false.
  if (latest_ && !latest_->finished) return false;
  latest_ = first;
  at_ = now;
  return true;
}

void StorageCleaning::report(const CleaningProgress& progress, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  latest_ = progress;
  at_ = now;
}

std::optional<StorageCleaning::Seen> StorageCleaning::latest(p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  if (!latest_) return std::nullopt;
  return Seen{*latest_, now - at_};
}

}  // namespace corvetail::app
