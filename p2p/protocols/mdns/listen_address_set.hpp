#pragma once
// The node's own listen addresses, shared between the discovery behaviour (which follows the
// swarm's listen events) and the interface tasks (which announce them). Insertion order is
// kept; an address is held once.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p {

class ListenAddressSet {
 public:
  void add(const Multiaddr& address) {
    std::unique_lock lock(mutex_);
    if (std::find(addresses_.begin(), addresses_.end(), address) == addresses_.end()) addresses_.push_back(address);
  }
  void remove(const Multiaddr& address) {
    std::unique_lock lock(mutex_);
    addresses_.erase(std::remove(addresses_.begin(), addresses_.end(), address), addresses_.end());
  }
  /// Calls `read` with the addresses under the read lock.
  template <class F>
  auto read(F&& read) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(read)(addresses_);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<Multiaddr> addresses_;
};

}  // namespace corvetail::p2p
