/*
 * Each entry moves once from waiting on its pending holders to widened, and never back. A first
 * ask opens it through admit; afterwards a later ask, the last miss or the age check can widen it,
 * whichever comes first. The `widened` flag settles that race: expire and note_miss both skip a
 * widened entry, so an entry yields at most one WidenRequest.
 */
#include "app/swarm_task/media_v1/probable_holders.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {

// The caller must already hold mutex_. Age counts from the first ask, since nothing renews
// `created`.
void ProbableHolders::drop_expired(p2p::Instant now) {
  std::erase_if(entries_, [&](const auto& item) { return now - item.second.created >= kProbableHoldersLife; });
}

std::optional<std::vector<p2p::PeerId>> ProbableHolders::admit(const std::string& cid, p2p::Instant now,
                                                               const std::vector<p2p::PeerId>& peers) {
  std::lock_guard lock(mutex_);
  drop_expired(now);
  auto found = entries_.find(cid);
  if (peers.empty()) {
    if (found != entries_.end()) found->second.widened = true;
    return std::nullopt;
  }
  if (found != entries_.end()) {
    auto& entry = found->second;
    if (entry.widened) return std::nullopt;
    // Joining does not restart the patience: with A asked at 0 s and B joining at 3 s, the entry
    // still falls due at 5 s.
    if (!entry.pending.empty() && now - entry.created < kProbableHoldersPatience) {
      entry.pending.insert(peers.begin(), peers.end());
      return peers;
    }
    entry.widened = true;
    return std::nullopt;
  }
  if (entries_.size() >= kProbableHoldersCap) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.created < b.second.created;
    });
    entries_.erase(oldest);
  }
  std::set<p2p::PeerId> asked(peers.begin(), peers.end());
  entries_.emplace(cid, Entry{now, asked, asked, false});
  return peers;
}

std::vector<WidenRequest> ProbableHolders::expire(p2p::Instant now) {
  std::lock_guard lock(mutex_);
  drop_expired(now);
  std::vector<WidenRequest> due;  // the map's order is the content ids' byte order
  for (auto& [cid, entry] : entries_) {
    if (entry.widened || now - entry.created < kProbableHoldersPatience) continue;
    entry.widened = true;
    due.push_back({cid, entry.probables});
  }
  return due;
}

std::optional<WidenRequest> ProbableHolders::note_miss(const std::string& cid, const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(cid);
  if (found == entries_.end()) return std::nullopt;
  auto& entry = found->second;
  // A repeated miss erases nothing and so cannot widen. With A and B pending, A's miss leaves B,
  // A's second miss is ignored, and B's miss empties the set and widens.
  if (entry.pending.erase(peer) == 0 || entry.widened || !entry.pending.empty()) return std::nullopt;
  entry.widened = true;
  return WidenRequest{cid, entry.probables};
}

std::size_t ProbableHolders::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvetail::app::swarm_task
