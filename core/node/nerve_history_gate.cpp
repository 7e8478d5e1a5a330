#include "core/node/nerve_history_gate.hpp"

namespace corvetail::core {

bool BoundedPeerSet::insert(const p2p::PeerId& peer) {
  if (index_.contains(peer)) return false;
  if (index_.size() == capacity_) {
    index_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(peer);
  index_.emplace(peer, std::prev(order_.end()));
  return true;
}

void BoundedPeerSet::erase(const p2p::PeerId& peer) {
  auto found = index_.find(peer);
  if (found == index_.end()) return;
  order_.erase(found->second);
  index_.erase(found);
}

bool NerveHistoryGate::should_request(const p2p::PeerId& peer, GateInstant now) {
  const bool first = seen_.insert(peer);
  if (!first && !reconnected_.contains(peer)) return false;
  if (auto last = last_request_.find(peer); last != last_request_.end() && now - last->second < kCooldown) {
    return false;
  }
  reconnected_.erase(peer);
  last_request_[peer] = now;
  if (last_request_.size() > kLastRequestPruneAt) {
    std::erase_if(last_request_, [&](const auto& entry) { return now - entry.second >= kCooldown; });
  }
  return true;
}

}  // namespace corvetail::core
