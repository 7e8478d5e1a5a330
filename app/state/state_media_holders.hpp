#pragma once
// Recent holders of media objects: per content id, the peers lately seen holding it. An entry
// counts for 300 s after its last write (299 whole seconds of age are still fresh); reads never
// walk the map, writes drop every stale entry in the same pass. One mutex, held only for the
// map operation; the source hub shares the cache through a second handle.
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/state/cid_set.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

class MediaHolderCache {
 public:
  /// Ages are read from `timers` (the hand-driven clock in tests).
  explicit MediaHolderCache(std::shared_ptr<p2p::TimerSource> timers) : timers_(std::move(timers)) {}

  /// The peers of a fresh entry, in no meaningful order; empty when absent or stale.
  std::vector<p2p::PeerId> recent(std::string_view cid) const;
  /// Records the peers as holders now (an empty list still makes the entry fresh).
  void record(std::string_view cid, std::span<const p2p::PeerId> peers);
  void record(std::string_view cid, const p2p::PeerId& peer);

  /// Entries in the map, stale ones included.
  std::size_t size() const;

 private:
  struct Entry {
    std::unordered_set<p2p::PeerId> peers;
    p2p::Instant updated_at;
  };
  static bool is_fresh(const Entry& entry, p2p::Instant now);

  std::shared_ptr<p2p::TimerSource> timers_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

/// Content ids whose complete file is being verified on this node.
using VerifyingMedia = CidSet;

}  // namespace corvetail::app
