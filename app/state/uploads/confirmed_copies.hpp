#pragma once
// The (storage node, content id) pairs a node is known to hold: the replication's census of
// own pieces. A confirmation adds a pair, a holder found to have lost the piece removes it.
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

using CopyPair = std::pair<p2p::PeerId, std::string>;

class ConfirmedCopies {
 public:
  /// False when the pair was already there.
  bool insert(const p2p::PeerId& node, const std::string& cid) {
    std::lock_guard lock(mutex_);
    return pairs_.emplace(node, cid).second;
  }
  /// False when the pair was not there.
  bool erase(const p2p::PeerId& node, const std::string& cid) {
    std::lock_guard lock(mutex_);
    return pairs_.erase({node, cid}) > 0;
  }
  bool contains(const p2p::PeerId& node, const std::string& cid) const {
    std::lock_guard lock(mutex_);
    return pairs_.contains({node, cid});
  }
  std::set<CopyPair> copy() const {
    std::lock_guard lock(mutex_);
    return pairs_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return pairs_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::set<CopyPair> pairs_;
};

}  // namespace corvetail::app
