#include "app/swarm_task/media_v2/rate_refusals.hpp"

#include <utility>

namespace corvetail::app::swarm_task {

void RateRefusals::refuse(const p2p::PeerId& peer, Answer answer, p2p::Instant now) {
  auto found = by_peer_.find(peer);
  const std::size_t of_peer = found == by_peer_.end() ? 0 : found->second;
  if (kept_.size() >= kRefusalsKeptMax || of_peer >= kRefusalsKeptPerPeer) return answer();
  ++by_peer_[peer];
  // Every answer is kept as long, so the queue stays in the order its answers fall due.
  kept_.push_back(Kept{now + kRefusalKeptFor, peer, std::move(answer)});
}

std::size_t RateRefusals::answer_due(p2p::Instant now) {
  std::size_t answered = 0;
  while (!kept_.empty() && kept_.front().due <= now) {
    auto kept = std::move(kept_.front());
    kept_.pop_front();
    if (auto found = by_peer_.find(kept.peer); found != by_peer_.end() && --found->second == 0) by_peer_.erase(found);
    kept.answer();
    ++answered;
  }
  return answered;
}

}  // namespace corvetail::app::swarm_task
