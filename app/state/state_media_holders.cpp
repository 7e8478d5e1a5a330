/*
 * Keeps one timestamp per content id, not per peer, so recording a single holder renews the whole
 * set, and an id ages out with all its peers at once.
 */
#include "app/state/state_media_holders.hpp"

#include <iterator>

namespace corvetail::app {
namespace {

constexpr std::chrono::seconds kFreshFor{300};

}  // namespace

bool MediaHolderCache::is_fresh(const Entry& entry, p2p::Instant now) {
  // Whole seconds of age, fractions dropped: 299.9 s is still fresh, 300 s is not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - entry.updated_at) < kFreshFor;
}

std::vector<p2p::PeerId> MediaHolderCache::recent(std::string_view cid) const {
  // Read before the lock, so a concurrent write may leave `updated_at` slightly later than `now`;
  // the negative age still counts as fresh.
  const p2p::Instant now = timers_->now();
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::string(cid));
  if (found == entries_.end() || !is_fresh(found->second, now)) return {};
  return {found->second.peers.begin(), found->second.peers.end()};
}

void MediaHolderCache::record(std::string_view cid, std::span<const p2p::PeerId> peers) {
  const p2p::Instant now = timers_->now();
  std::lock_guard lock(mutex_);
  // Must run before the lookup below: an id last written 301 s ago restarts with an empty set,
  // while one written 299 s ago keeps its peers.
  std::erase_if(entries_, [&](const auto& entry) { return !is_fresh(entry.second, now); });
  Entry& entry = entries_[std::string(cid)];
  entry.updated_at = now;
  entry.peers.insert(peers.begin(), peers.end());
}

void MediaHolderCache::record(std::string_view cid, const p2p::PeerId& peer) {
  record(cid, std::span<const p2p::PeerId>(&peer, 1));
}

std::size_t MediaHolderCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvetail::app
