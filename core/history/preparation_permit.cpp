/*
 * Runs submitted jobs one at a time through a single drain, which `submit` starts only when none
 * is running and which ends when the queue is empty.
 */
#include "core/history/preparation_permit.hpp"

#include <spdlog/spdlog.h>

#include <exception>

namespace corvetail::core {

std::shared_ptr<PreparationPermit> PreparationPermit::create(Spawn spawn) {
  return std::shared_ptr<PreparationPermit>(new PreparationPermit(std::move(spawn)));
}

void PreparationPermit::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
  }
  // Called with the mutex released, as an in-place spawn enters `drain`, which locks it again. The
  // captured pointer keeps the permit alive until the drain ends.
  spawn_([self = shared_from_this()] { self->drain(); });
}

std::size_t PreparationPermit::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void PreparationPermit::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        // Cleared under the lock that saw the queue empty, so a concurrent `submit` either has its
        // job found here or starts a new drain.
        running_ = false;
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& failure) {
      spdlog::warn("[SYNC-SERVE] una preparación se cayó: {}", failure.what());
    }
  }
}

}  // namespace corvetail::core
