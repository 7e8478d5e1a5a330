#pragma once
// The (storage node, content id) pairs a node confirmed to hold. The upload upkeep only adds
// to it; a pair added once stays for the run.
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

class ConfirmedCopies {
 public:
  /// False when the pair was already there.
  bool insert(const p2p::PeerId& node, const std::string& cid) {
    std::lock_guard lock(mutex_);
    return pairs_.emplace(node, cid).second;
  }
  bool contains(const p2p::PeerId& node, const std::string& cid) const {
    std::lock_guard lock(mutex_);
    return pairs_.contains({node, cid});
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<p2p::PeerId, std::string>> pairs_;
};

}  // namespace corvetail::app
