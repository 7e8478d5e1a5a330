#include "app/group_tasks/group_member_count_subscriptions.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <optional>

namespace corvetail::app {

std::shared_ptr<SubscribedMemberJobs> SubscribedMemberJobs::create(BlockingSpawn spawn, Take take,
                                                                   std::size_t waiting) {
  return std::make_shared<SubscribedMemberJobs>(std::move(spawn), std::move(take), waiting);
}

SubscribedMemberJobs::SubscribedMemberJobs(BlockingSpawn spawn, Take take, std::size_t waiting)
    : spawn_(std::move(spawn)), take_(std::move(take)), most_waiting_(waiting) {}

void SubscribedMemberJobs::offer(std::string group_id, p2p::PeerId peer) {
  Pair pair{std::move(group_id), std::move(peer)};
  {
    std::lock_guard lock(mutex_);
    // One waiting already reads the store afresh when its turn comes: a burst of rows by one
    // writer takes one turn.
    if (waiting_.size() >= most_waiting_ || std::ranges::find(waiting_, pair) != waiting_.end()) return;
    waiting_.push_back(std::move(pair));
    if (draining_) return;
    draining_ = true;
  }
  spawn_([self = shared_from_this()] { self->drain(); });
}

void SubscribedMemberJobs::drain() {
  for (;;) {
    std::optional<Pair> pair;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        draining_ = false;
        return;
      }
      pair.emplace(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    try {
      take_(pair->first, pair->second);
    } catch (const std::exception& error) {
      // One pair's failure must not leave the queue without its job.
      spdlog::warn("[DHT] el recuento de un miembro suscrito falló: {}", error.what());
    }
  }
}

}  // namespace corvetail::app
