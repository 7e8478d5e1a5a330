#pragma once
// The node's own listen addresses, shared between the discovery behaviour (which applies the
// swarm's events to them) and the interface tasks (which announce them while answering a
// query, possibly on other threads). Each address is held once; the order is unspecified.
#include <mutex>
#include <shared_mutex>

#include "p2p/swarm/address_set.hpp"

namespace corvetail::p2p {

class ListenAddressSet {
 public:
  /// Applies one swarm event under the write lock; whether the set changed.
  bool on_swarm_event(const FromSwarm& event) {
    std::unique_lock lock(mutex_);
    return addresses_.on_swarm_event(event);
  }
  /// Calls `read` with the addresses (an unordered set) under the read lock.
  template <class F>
  auto read(F&& read) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(read)(addresses_.addresses());
  }

 private:
  // Standard locks are released on unwinding and never poisoned, so a holder that failed
  // leaves the set usable for both sides.
  mutable std::shared_mutex mutex_;
  ListenAddresses addresses_;
};

}  // namespace corvetail::p2p
