/*
 * Keeps two maps in step: current_ holds the serve and its waiters for each peer and content id,
 * and by_request_ leads from a request id, serving or waiting, back to that key. The caller acts
 * on what admit returns, reports each end through finished, and calls unstick from time to time;
 * the last two may hand back further serves to start. An id missing from by_request_ is how a late
 * or superseded end is recognised and ignored.
 */
#include "app/swarm_task/media_v1/serving_scope.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {

V1Coalescer::Admission V1Coalescer::admit(const p2p::PeerId& peer, const std::string& cid, V1RequestId request_id,
                                          V1ReplyChannel channel, p2p::Instant now) {
  Key key{peer, cid};
  auto found = current_.find(key);
  if (found == current_.end()) {
    current_.emplace(key, Entry{request_id, now, {}});
    by_request_.insert_or_assign(request_id, std::move(key));
    return {Verdict::Serve, std::move(channel)};
  }
  auto& entry = found->second;
  if (now - entry.since < kV1JoinWindow) {
    // A refused request is not filed in by_request_, so reporting its end later changes nothing.
    if (entry.waiting.size() >= kV1MaxWaiters) return {Verdict::Refuse, std::move(channel)};
    entry.waiting.push_back({request_id, std::move(channel), now});
    by_request_.insert_or_assign(request_id, std::move(key));
    return {Verdict::Wait, std::nullopt};
  }
  // The serve in progress is old: this request takes the entry over, and a late end of the old
  // one is ignored.
  by_request_.erase(entry.current);
  entry.current = request_id;
  entry.since = now;
  // With a waiter parked at 1 s and a takeover at 3 s, unstick leaves that waiter alone until 11
  // s.
  for (auto& waiter : entry.waiting) waiter.queued_at = now;
  by_request_.insert_or_assign(request_id, std::move(key));
  return {Verdict::Serve, std::move(channel)};
}

V1Coalescer::Finish V1Coalescer::finished(V1RequestId request_id, bool sent, p2p::Instant now) {
  Finish finish;
  auto mapped = by_request_.find(request_id);
  if (mapped == by_request_.end()) return finish;
  // Moved out before the erase destroys the node, since the lookup and promote below still need
  // the key.
  const Key key = std::move(mapped->second);
  by_request_.erase(mapped);
  auto found = current_.find(key);
  if (found == current_.end()) return finish;
  auto& entry = found->second;
  // The ended request was only waiting: it leaves the queue and the serve in progress goes on.
  if (entry.current != request_id) {
    std::erase_if(entry.waiting, [&](const Waiter& waiter) { return waiter.request_id == request_id; });
    return finish;
  }
  if (sent) {
    for (auto& waiter : entry.waiting) {
      // The waiters' ids go now, so the ends of their empty answers find nothing to act on.
      by_request_.erase(waiter.request_id);
      finish.answer_empty.push_back(std::move(waiter.channel));
    }
    current_.erase(found);
    return finish;
  }
  if (entry.waiting.empty()) {
    current_.erase(found);
    return finish;
  }
  finish.serve = promote(key, entry, now);
  return finish;
}

std::vector<V1Serve> V1Coalescer::unstick(p2p::Instant now) {
  std::vector<V1Serve> jobs;
  for (auto& [key, entry] : current_) {
    // Looking at the front is enough: waiters are appended in time order and a hand-over stamps
    // them all alike, so the front has waited longest.
    if (entry.waiting.empty() || now - entry.waiting.front().queued_at < kV1StuckAfter) continue;
    // Without this, the replaced serve's late end would still be looked up as if it belonged to
    // the entry.
    by_request_.erase(entry.current);
    jobs.push_back(promote(key, entry, now));
  }
  return jobs;
}

// Needs at least one waiter, and the caller must already have dropped the old serve's id. The
// promoted id was filed in by_request_ when it was queued, so it needs no new filing.
V1Serve V1Coalescer::promote(const Key& key, Entry& entry, p2p::Instant now) {
  Waiter first = std::move(entry.waiting.front());
  entry.waiting.erase(entry.waiting.begin());
  entry.current = first.request_id;
  entry.since = now;
  for (auto& waiter : entry.waiting) waiter.queued_at = now;
  return V1Serve{key.first, key.second, first.request_id, std::move(first.channel)};
}

void V1Coalescer::forget_peer(const p2p::PeerId& peer) {
  for (auto it = current_.begin(); it != current_.end();) {
    if (it->first.first != peer) {
      ++it;
      continue;
    }
    by_request_.erase(it->second.current);
    for (const auto& waiter : it->second.waiting) by_request_.erase(waiter.request_id);
    it = current_.erase(it);
  }
}

}  // namespace corvetail::app::swarm_task
