#pragma once
// The (storage node, content id) pairs a node is known to hold: the replication's census of
// own pieces. A confirmation adds a pair, a holder found to have lost the piece removes it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

using CopyPair = std::pair<p2p::PeerId, std::string>;

class ConfirmedCopies {
 public:
  /// False when the pair was already there.
  bool insert(const p2p::PeerId& node, const std::string& cid) {
    std::lock_guard lock(mutex_);
    if (!pairs_.emplace(node, cid).second) return false;
    per_cid_[cid].insert(node);
    return true;
  }
  /// False when the pair was not there.
  bool erase(const p2p::PeerId& node, const std::string& cid) {
    std::lock_guard lock(mutex_);
    if (pairs_.erase({node, cid}) == 0) return false;
    forget_holder(node, cid);
    return true;
  }
  /// How many nodes hold the id.
  std::size_t replicas(const std::string& cid) const {
    std::lock_guard lock(mutex_);
    auto holders = per_cid_.find(cid);
    return holders == per_cid_.end() ? 0 : holders->second.size();
  }
  /// The nodes that hold the id, in peer id order.
  std::set<p2p::PeerId> holders_of(const std::string& cid) const {
    std::lock_guard lock(mutex_);
    auto holders = per_cid_.find(cid);
    return holders == per_cid_.end() ? std::set<p2p::PeerId>{} : holders->second;
  }
  bool contains(const p2p::PeerId& node, const std::string& cid) const {
    std::lock_guard lock(mutex_);
    return pairs_.contains({node, cid});
  }
  /// How many nodes hold each of `cids` (ids no node holds are left out).
  std::map<std::string, std::uint32_t> holder_counts(const std::set<std::string>& cids) const {
    std::map<std::string, std::uint32_t> counts;
    std::lock_guard lock(mutex_);
    for (const auto& cid : cids) {
      auto holders = per_cid_.find(cid);
      if (holders != per_cid_.end()) counts[cid] = static_cast<std::uint32_t>(holders->second.size());
    }
    return counts;
  }
  /// Removes every pair of the nodes; how many pairs went.
  std::size_t erase_holders(const std::set<p2p::PeerId>& nodes) {
    std::lock_guard lock(mutex_);
    std::size_t removed = 0;
    for (auto pair = pairs_.begin(); pair != pairs_.end();) {
      if (!nodes.contains(pair->first)) {
        ++pair;
        continue;
      }
      forget_holder(pair->first, pair->second);
      pair = pairs_.erase(pair);
      ++removed;
    }
    return removed;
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
  /// Under the lock.
  void forget_holder(const p2p::PeerId& node, const std::string& cid) {
    auto holders = per_cid_.find(cid);
    if (holders == per_cid_.end()) return;
    holders->second.erase(node);
    if (holders->second.empty()) per_cid_.erase(holders);
  }

  mutable std::mutex mutex_;
  std::set<CopyPair> pairs_;
  std::unordered_map<std::string, std::set<p2p::PeerId>> per_cid_;
};

}  // namespace corvetail::app
