/*
 * Keeps two maps in step: one finds a request's pair by its id, the other counts the requests open
 * on each pair. reopen_peer clears the counts alone, which is why release accepts a pair that has
 * none.
 */
#include "app/swarm_task/media_v1/inflight_table.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {

void InflightTable::release(const Pair& pair) {
  auto found = count_by_pair_.find(pair);
  if (found == count_by_pair_.end()) return;
  if (found->second <= 1) {
    count_by_pair_.erase(found);
  } else {
    --found->second;
  }
}

void InflightTable::record(std::uint64_t request, const p2p::PeerId& peer, const std::string& key, p2p::Instant asked) {
  Pair pair{peer, key};
  // The old pair is released before the new one is counted, so recording an id again for the same
  // pair leaves its count unchanged: 1, then gone, then 1.
  if (auto old = pair_by_request_.find(request); old != pair_by_request_.end()) release(old->second.pair);
  ++count_by_pair_[pair];
  pair_by_request_.insert_or_assign(request, Finished{std::move(pair), asked});
}

std::optional<InflightTable::Finished> InflightTable::finish(std::uint64_t request) {
  auto found = pair_by_request_.find(request);
  if (found == pair_by_request_.end()) return std::nullopt;
  Finished finished = std::move(found->second);
  pair_by_request_.erase(found);
  release(finished.pair);
  return finished;
}

void InflightTable::reopen_peer(const p2p::PeerId& peer) {
  std::erase_if(count_by_pair_, [&](const auto& item) { return item.first.first == peer; });
}

}  // namespace corvetail::app::swarm_task
