#pragma once
// The (storage node, content id) pairs a node confirmed to hold. The upload upkeep only adds
// to it; a pair added once stays for the run.
#include <cstdint>
#include <map>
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
  /// How many nodes hold each of `cids` (ids no node holds are left out).
  std::map<std::string, std::uint32_t> holder_counts(const std::set<std::string>& cids) const {
    std::map<std::string, std::uint32_t> counts;
    std::lock_guard lock(mutex_);
    for (const auto& [node, cid] : pairs_) {
      if (cids.contains(cid)) ++counts[cid];
    }
    return counts;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<p2p::PeerId, std::string>> pairs_;
};

}  // namespace corvetail::app
